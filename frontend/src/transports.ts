// The two ways the page reaches the backend. Both carry the bridge's messages unchanged:
// serve mode a WebSocket to /bridge on the page's own host; the native window its web view's
// script message handler, with events delivered in batches through window.__rcuEvents.

import { kConnectionLost, parseMessage, type IncomingMessage, type TransportFactory } from "./bridge";

/** Serve mode: one WebSocket; calls made before it opens are queued. */
export function webSocketTransport(url: string, Socket: typeof WebSocket = WebSocket): TransportFactory {
  return (sink) => {
    const queue: string[] = [];
    let socket: WebSocket;
    try {
      socket = new Socket(url);
    } catch {
      sink.lost(kConnectionLost); // an address the browser refuses outright
      return { send: () => {} };
    }
    socket.addEventListener("open", () => {
      for (const text of queue.splice(0)) socket.send(text);
    });
    socket.addEventListener("message", (e: MessageEvent) => {
      const message = typeof e.data === "string" ? parseMessage(e.data) : null;
      if (message) sink.receive(message);
    });
    socket.addEventListener("close", () => sink.lost(kConnectionLost));
    return {
      send(message) {
        const text = JSON.stringify(message);
        if (socket.readyState === Socket.OPEN) socket.send(text);
        else if (socket.readyState === Socket.CONNECTING) queue.push(text);
        else throw new Error(kConnectionLost);
      },
    };
  };
}

/** The bridge URL for the page's own address: ws(s)://host/bridge with the page's token. */
export function bridgeUrl(location: Location): string {
  const token = new URLSearchParams(location.search).get("token") ?? "";
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  return `${scheme}//${location.host}/bridge?token=${encodeURIComponent(token)}`;
}

/** The script message handler that the native window registers. */
export const kHandlerName = "rcu";

interface ScriptMessageHandler {
  postMessage(message: unknown): Promise<unknown> | undefined;
}

/** What the native window adds to the page's window object. */
export interface NativeWindow {
  webkit?: { messageHandlers?: Record<string, ScriptMessageHandler | undefined> };
  /** Set by the page: takes one batch of event frames. */
  __rcuEvents?: (frames: IncomingMessage[]) => void;
  /** Set by the page: takes the next piece of one large event frame's JSON text. */
  __rcuEventPiece?: (piece: string, last: boolean) => void;
  /** Set by the shell: batches that arrived before the page took over. */
  __rcuPending?: IncomingMessage[];
  /** Set by the shell: the pieces of a large frame that arrived before the page took over. */
  __rcuPartial?: string;
}

/** Native window: each call is posted as its frame text and answered with the reply frame. */
export function nativeTransport(win: NativeWindow, handler: ScriptMessageHandler): TransportFactory {
  return (sink) => {
    const deliver = (frames: IncomingMessage[]) => {
      for (const frame of frames) sink.receive(frame);
    };
    // A large frame (a finished read's session) comes as pieces of its text, parsed once whole.
    let pieces: string[] = win.__rcuPartial !== undefined ? [win.__rcuPartial] : [];
    const early = win.__rcuPending ?? [];
    win.__rcuEvents = deliver;
    win.__rcuEventPiece = (piece, last) => {
      pieces.push(piece);
      if (!last) return;
      const text = pieces.join("");
      pieces = [];
      const frame = parseMessage(text);
      if (frame) sink.receive(frame);
    };
    delete win.__rcuPending;
    delete win.__rcuPartial;
    deliver(early);
    return {
      send(message) {
        const reply = handler.postMessage(JSON.stringify(message));
        void Promise.resolve(reply).then(
          (text) => {
            const frame = typeof text === "string" ? parseMessage(text) : null;
            sink.receive(frame ?? { id: message.id, error: "后台的回复无法解析" });
          },
          (err: unknown) => sink.receive({ id: message.id, error: err instanceof Error ? err.message : String(err) }),
        );
      },
    };
  };
}

/** The transport of this page: the native window's when it has one, else serve mode's. */
export function pageTransport(win: Window & NativeWindow): { native: boolean; connect: TransportFactory } {
  const handler = win.webkit?.messageHandlers?.[kHandlerName];
  if (handler) return { native: true, connect: nativeTransport(win, handler) };
  return { native: false, connect: webSocketTransport(bridgeUrl(win.location)) };
}
