// Test doubles shared by the page's unit tests.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { AppApi } from "../src/backend-api";
import { mountBanner } from "../src/banner";
import type { CallMessage } from "../src/bridge";
import { mountConfirm } from "../src/confirm";
import type { PageContext } from "../src/context";
import { createErrorWrapper } from "../src/errors";
import { mountFrame } from "../src/frame";
import { SettingsStore, type SettingsDoc } from "../src/settings";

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

export type Handler = (...args: any[]) => unknown;

/**
 * The page's context on its own markup (loadPage first) with a scripted backend: each method
 * answers through `backend[method]` (null when there is none), every call is recorded, events
 * are played with `emit`, and settings writes are kept in `writes`.
 */
export function scriptedPage(saved: SettingsDoc, backend: Record<string, Handler>) {
  const calls: { method: string; args: unknown[] }[] = [];
  const listeners = new Map<string, Set<Handler>>();
  const app = new Proxy({} as AppApi, {
    get: (_t, method: string) => async (...args: unknown[]) => {
      calls.push({ method, args });
      const fn = backend[method];
      return fn ? fn(...args) : null;
    },
  });
  const writes: string[] = [];
  const settings = new SettingsStore(saved, { write: async (t) => void writes.push(t), onError: () => {} });
  const windowOps = {
    native: false,
    minimise: async () => null,
    toggleMaximise: async () => null,
    quit: async () => null,
    geometry: async () => ({ x: 0, width: 1360, maximised: false }),
    startMove: () => {},
    startResize: () => {},
  };
  const frame = mountFrame(document, { settings, window: windowOps, run: createErrorWrapper(() => {}) });
  const ctx: PageContext = {
    app,
    on(event, fn) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(fn);
      return () => listeners.get(event)!.delete(fn);
    },
    banner: mountBanner(document.getElementById("banner")!),
    confirm: mountConfirm(document.getElementById("confirm-dialog")!),
    settings,
    frame,
    window: windowOps,
  };
  const emit = (event: string, ...args: unknown[]) => listeners.get(event)?.forEach((fn) => fn(...args));
  const called = (method: string) => calls.filter((c) => c.method === method);
  return { ctx, frame, emit, calls, called, writes };
}
