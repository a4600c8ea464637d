// The page's only way to the backend. `App.<Method>(...args)` calls a method of the backend
// object and returns a promise of its result (rejected with an Error whose message is the
// backend's text); `on(event, fn)` subscribes to a named backend event. Methods, events and
// their arguments are declared in backend-api.ts.
//
// The messages are the same on both transports: a call {id, method, args}, a reply
// {id, result} or {id, error}, an event {event, args}. Inside the native window they travel
// through the web view's script message handler; in serve mode through a WebSocket to /bridge.

import type { AppApi, BackendListener, EventName } from "./backend-api";

type AnyListener = (...args: unknown[]) => void;

export interface CallMessage {
  id: number;
  method: string;
  args: unknown[];
}

export type IncomingMessage =
  | { id: number; result?: unknown; error?: string }
  | { event: string; args?: unknown[] };

/** What a transport reports back to the bridge. */
export interface TransportSink {
  receive(message: IncomingMessage): void;
  /** The transport is gone for good: every open and later call fails with `reason`. */
  lost(reason: string): void;
}

export interface Transport {
  send(message: CallMessage): void;
}

export type TransportFactory = (sink: TransportSink) => Transport;

export const kConnectionLost = "与后台的连接已断开，请重新启动程序";

/** Matches replies to calls by id and hands events to their listeners. */
export class Bridge implements TransportSink {
  private nextId = 1;
  private readonly pending = new Map<number, { resolve(v: unknown): void; reject(e: Error): void }>();
  private readonly listeners = new Map<string, Set<AnyListener>>();
  private lostReason: string | null = null;
  private readonly transport: Transport;

  constructor(connect: TransportFactory) {
    this.transport = connect(this);
  }

  call(method: string, args: unknown[]): Promise<unknown> {
    if (this.lostReason !== null) return Promise.reject(new Error(this.lostReason));
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      try {
        this.transport.send({ id, method, args });
      } catch (err) {
        this.pending.delete(id);
        reject(err instanceof Error ? err : new Error(String(err)));
      }
    });
  }

  /** Subscribes `fn` to `event`; returns the function that unsubscribes it. */
  on<E extends EventName>(event: E, fn: BackendListener<E>): () => void {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    // The arguments are trusted to be what backend-api.ts declares for the event.
    const listener = fn as AnyListener;
    set.add(listener);
    return () => set!.delete(listener);
  }

  receive(message: IncomingMessage): void {
    if ("event" in message && typeof message.event === "string") {
      this.dispatch(message.event, Array.isArray(message.args) ? message.args : []);
      return;
    }
    if (!("id" in message)) return;
    const waiter = this.pending.get(message.id);
    if (!waiter) return;
    this.pending.delete(message.id);
    if (typeof message.error === "string") waiter.reject(new Error(message.error));
    else waiter.resolve(message.result ?? null);
  }

  lost(reason: string): void {
    if (this.lostReason !== null) return;
    this.lostReason = reason;
    const waiting = [...this.pending.values()];
    this.pending.clear();
    for (const w of waiting) w.reject(new Error(reason));
    this.dispatch("bridge-lost", [reason]);
  }

  // A listener that throws must not keep the event from the others.
  private dispatch(event: string, args: unknown[]): void {
    const set = this.listeners.get(event);
    if (!set) return;
    for (const fn of [...set]) {
      try {
        fn(...args);
      } catch (err) {
        console.error(`listener of "${event}" failed`, err);
      }
    }
  }
}

/** Parses one text frame; a frame that is not a message object is dropped with a console note. */
export function parseMessage(text: string): IncomingMessage | null {
  try {
    const value: unknown = JSON.parse(text);
    if (value && typeof value === "object" && !Array.isArray(value)) return value as IncomingMessage;
  } catch {
    // fall through to the note
  }
  console.error("bridge: dropped a malformed message", text.slice(0, 200));
  return null;
}

/** `App.<Method>(...args)` over `bridge`. */
export function appProxy(bridge: Bridge): AppApi {
  return new Proxy({} as AppApi, {
    get(_target, name) {
      // Not a thenable: `await App` must not look for App.then.
      if (typeof name !== "string" || name === "then") return undefined;
      return (...args: unknown[]) => bridge.call(name, args);
    },
  });
}
