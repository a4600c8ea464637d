import { describe, expect, it, vi } from "vitest";
import { appProxy, Bridge } from "../src/bridge";
import { kHandlerName, nativeTransport, pageTransport, type NativeWindow } from "../src/transports";
import { FakeSocket } from "./fakes";

/** The native window's side: answers each posted call frame with a reply frame text. */
function fakeShell(answer: (call: { id: number; method: string; args: unknown[] }) => Promise<unknown>) {
  const posted: unknown[] = [];
  const handler = {
    postMessage(message: unknown) {
      posted.push(message);
      return answer(JSON.parse(message as string));
    },
  };
  const win: NativeWindow = { webkit: { messageHandlers: { [kHandlerName]: handler } } };
  return { win, handler, posted };
}

describe("native window transport", () => {
  it("posts each call as its frame text and takes the reply frame text", async () => {
    const { win, handler, posted } = fakeShell(async (call) =>
      JSON.stringify(call.method === "Ports" ? { id: call.id, result: [{ Name: "/dev/ttyUSB0" }] } : { id: call.id, error: "请先打开连接" }),
    );
    const App = appProxy(new Bridge(nativeTransport(win, handler)));
    await expect(App.Ports()).resolves.toEqual([{ Name: "/dev/ttyUSB0" }]);
    await expect(App.Raw("01 02")).rejects.toThrow("请先打开连接");
    expect(posted).toEqual(['{"id":1,"method":"Ports","args":[]}', '{"id":2,"method":"Raw","args":["01 02"]}']);
  });

  it("rejects a call when the post fails or the reply is not a frame", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { win, handler } = fakeShell(async (call) => {
      if (call.method === "Ports") throw new Error("窗口已关闭");
      return "not json";
    });
    const App = appProxy(new Bridge(nativeTransport(win, handler)));
    await expect(App.Ports()).rejects.toThrow("窗口已关闭");
    await expect(App.LocalIPs()).rejects.toThrow("后台的回复无法解析");
  });

  it("takes event batches, first those that arrived before the page was ready", () => {
    const { win, handler } = fakeShell(async () => null);
    win.__rcuPending = [{ event: "log", args: [{ Kind: "info", Text: "早", Time: "08:00:00.000" }] }];
    const bridge = new Bridge(nativeTransport(win, handler));
    const seen: unknown[] = [];
    bridge.on("log", (line) => seen.push(line.Text));
    bridge.on("connection", (flag) => seen.push(flag));
    expect(win.__rcuPending).toBeUndefined();
    win.__rcuEvents!([
      { event: "connection", args: [true] },
      { event: "log", args: [{ Kind: "rx", Text: "01 02", Time: "08:00:01.000" }] },
    ]);
    // the early batch was delivered before any listener existed
    expect(seen).toEqual([true, "01 02"]);
  });

  it("joins a large frame's pieces, also those that arrived before the page was ready", () => {
    const { win, handler } = fakeShell(async () => null);
    win.__rcuPartial = '{"event":"rcu-session","args":[{"ID":"1","Na';
    const bridge = new Bridge(nativeTransport(win, handler));
    const seen: unknown[] = [];
    bridge.on("rcu-session", (s) => seen.push(s.Name));
    bridge.on("rcu-finished", (text) => seen.push(text));
    expect(win.__rcuPartial).toBeUndefined();
    win.__rcuEventPiece!('me":"0407-08150', false);
    expect(seen).toEqual([]);
    win.__rcuEventPiece!('9 192.168.1.50"}]}', true);
    win.__rcuEventPiece!('{"event":"rcu-session","args":[{"ID":"2","Name":"早"}]}', true);
    win.__rcuEvents!([{ event: "rcu-finished", args: ["任务完成"] }]);
    expect(seen).toEqual(["0407-081509 192.168.1.50", "早", "任务完成"]);
  });
});

describe("pageTransport", () => {
  it("uses the native handler when the window has one", () => {
    const { win } = fakeShell(async () => null);
    expect(pageTransport(win as Window & NativeWindow).native).toBe(true);
  });

  it("uses the WebSocket of the page's own address in a browser", () => {
    vi.stubGlobal("WebSocket", FakeSocket);
    const win = { location: new URL("http://127.0.0.1:4100/?token=abc") } as unknown as Window & NativeWindow;
    const transport = pageTransport(win);
    expect(transport.native).toBe(false);
    new Bridge(transport.connect);
    expect(FakeSocket.last!.url).toBe("ws://127.0.0.1:4100/bridge?token=abc");
    vi.unstubAllGlobals();
  });
});
