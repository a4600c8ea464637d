import { afterEach, describe, expect, it, vi } from "vitest";
import { appProxy, Bridge, kConnectionLost } from "../src/bridge";
import { bridgeUrl, webSocketTransport } from "../src/transports";
import { FakeSocket, settle } from "./fakes";

function serveBridge() {
  const bridge = new Bridge(webSocketTransport("ws://127.0.0.1:1/bridge?token=t", FakeSocket as unknown as typeof WebSocket));
  const socket = FakeSocket.last!;
  return { bridge, socket, App: appProxy(bridge) };
}

describe("bridge over the WebSocket", () => {
  afterEach(() => vi.restoreAllMocks());

  it("queues calls made before the socket opens and sends them in order", () => {
    const { socket, App } = serveBridge();
    void App.Ports();
    void App.Preview("a.bin", "800", 256);
    expect(socket.sent).toEqual([]);
    socket.open();
    expect(socket.sent).toEqual([
      { id: 1, method: "Ports", args: [] },
      { id: 2, method: "Preview", args: ["a.bin", "800", 256] },
    ]);
  });

  it("matches replies to calls by id, in any order, and rejects with the backend's text", async () => {
    const { socket, App } = serveBridge();
    socket.open();
    const ports = App.Ports();
    const save = App.SaveSettings("{");
    const load = App.LoadSettings();
    socket.serverSends({ id: 3, result: "" });
    socket.serverSends({ id: 2, error: "设置格式错误" });
    socket.serverSends({ id: 1, result: [{ Name: "/dev/ttyS0", Description: "" }] });
    await expect(load).resolves.toBe("");
    await expect(save).rejects.toThrow("设置格式错误");
    await expect(ports).resolves.toEqual([{ Name: "/dev/ttyS0", Description: "" }]);
  });

  it("resolves a reply without a result member as null", async () => {
    const { socket, App } = serveBridge();
    socket.open();
    const call = App.Disconnect();
    socket.serverSends({ id: 1 });
    await expect(call).resolves.toBeNull();
  });

  it("hands events to every listener with the arguments spread, until unsubscribed", () => {
    const { socket, bridge } = serveBridge();
    socket.open();
    const seen: unknown[][] = [];
    const off = bridge.on("progress", (...args) => seen.push(args));
    bridge.on("progress", () => {
      throw new Error("a broken listener");
    });
    const other = vi.fn();
    bridge.on("progress", other);
    vi.spyOn(console, "error").mockImplementation(() => {});
    socket.serverSends({ event: "progress", args: [{ Address: 1 }, 40, "写入"] });
    socket.serverSends({ event: "log", args: [{ Kind: "info", Text: "x", Time: "10:00:00.000" }] });
    off();
    socket.serverSends({ event: "progress", args: [{ Address: 1 }, 50, "写入"] });
    expect(seen).toEqual([[{ Address: 1 }, 40, "写入"]]);
    expect(other).toHaveBeenCalledTimes(2);
  });

  it("drops frames that are not messages and keeps working", async () => {
    const { socket, App } = serveBridge();
    const note = vi.spyOn(console, "error").mockImplementation(() => {});
    socket.open();
    const call = App.LocalIPs();
    socket.serverSends("{broken");
    socket.serverSends("[1,2]");
    socket.serverSends({ id: 1, result: ["0.0.0.0"] });
    await expect(call).resolves.toEqual(["0.0.0.0"]);
    expect(note).toHaveBeenCalledTimes(2);
  });

  it("fails open and later calls when the socket closes, and says so once", async () => {
    const { socket, bridge, App } = serveBridge();
    socket.open();
    const lost = vi.fn();
    bridge.on("bridge-lost", lost);
    const open = App.Ports();
    socket.serverCloses();
    await expect(open).rejects.toThrow(kConnectionLost);
    await expect(App.Ports()).rejects.toThrow(kConnectionLost);
    expect(lost).toHaveBeenCalledTimes(1);
  });

  it("is not a thenable, so awaiting App never calls the backend", async () => {
    const { socket, App } = serveBridge();
    socket.open();
    const value = await App;
    await settle();
    expect(value).toBe(App);
    expect(socket.sent).toEqual([]);
  });
});

describe("bridgeUrl", () => {
  it.each([
    ["http://127.0.0.1:4100/?token=ab12", "ws://127.0.0.1:4100/bridge?token=ab12"],
    ["http://localhost:9/index.html?x=1&token=a%2Bb", "ws://localhost:9/bridge?token=a%2Bb"],
    ["https://127.0.0.1:5/", "wss://127.0.0.1:5/bridge?token="],
  ])("%s", (page, ws) => {
    expect(bridgeUrl(new URL(page) as unknown as Location)).toBe(ws);
  });
});
