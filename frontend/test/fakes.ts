// Test doubles shared by the page's unit tests.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { CallMessage } from "../src/bridge";

/** A WebSocket stand-in: records what the page sends and lets the test play the server. */
export class FakeSocket extends EventTarget {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSING = 2;
  static readonly CLOSED = 3;
  static last: FakeSocket | null = null;

  readyState = FakeSocket.CONNECTING;
  readonly sent: CallMessage[] = [];

  constructor(readonly url: string) {
    super();
    FakeSocket.last = this;
  }

  send(text: string): void {
    if (this.readyState !== FakeSocket.OPEN) throw new Error("send on a socket that is not open");
    this.sent.push(JSON.parse(text));
  }

  open(): void {
    this.readyState = FakeSocket.OPEN;
    this.dispatchEvent(new Event("open"));
  }

  serverSends(message: unknown): void {
    const data = typeof message === "string" ? message : JSON.stringify(message);
    this.dispatchEvent(new MessageEvent("message", { data }));
  }

  serverCloses(): void {
    this.readyState = FakeSocket.CLOSED;
    this.dispatchEvent(new Event("close"));
  }
}

/** Lets pending promise callbacks run. */
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

/** A promise whose outcome the test decides. */
export function deferred<T = void>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Puts the body of the page's own index.html into the test document. */
export function loadPage(): void {
  const html = readFileSync(fileURLToPath(import.meta.url).replace(/test[/\\]fakes\.ts$/, "index.html"), "utf8");
  const body = /<body>([\s\S]*)<\/body>/.exec(html)![1]!;
  document.documentElement.dataset.theme = "light";
  document.body.innerHTML = body;
}
