// Device debug text and binary protocol replies share one serial stream. The serial text
// extractor (SerialTextFilter) takes the received bytes apart: RCU serial replies and, while a
// burning task runs, bootloader frames are recognised and left out; everything else is text,
// decoded as GBK and cut into "rxtext" entries (SerialTextLines).

import type { LogEntry } from "./log-entry";

export const kMaxTextEntryChars = 32768;

/** Value of a hex digit's character code; -1 for any other character. */
function hexDigit(code: number): number {
  if (code >= 0x30 && code <= 0x39) return code - 0x30;
  const upper = code & ~0x20;
  return upper >= 0x41 && upper <= 0x46 ? upper - 0x41 + 10 : -1;
}

/** Bytes of a "tx"/"rx" hex dump ("01 0A FF"). */
export function hexToBytes(text: string): Uint8Array {
  // The backend's dumps are pairs of digits joined by single spaces: read those in one pass.
  if ((text.length + 1) % 3 === 0) {
    const bytes = new Uint8Array((text.length + 1) / 3);
    for (let i = 0, at = 0; i < bytes.length; i++, at += 3) {
      const high = hexDigit(text.charCodeAt(at));
      const low = hexDigit(text.charCodeAt(at + 1));
      if (high < 0 || low < 0 || (at + 2 < text.length && text.charCodeAt(at + 2) !== 0x20)) return hexTokensToBytes(text);
      bytes[i] = high * 16 + low;
    }
    return bytes;
  }
  return hexTokensToBytes(text);
}

/** hexToBytes for any other spacing: each space-separated token's value, its lowest byte. */
function hexTokensToBytes(text: string): Uint8Array {
  const parts = text.split(" ").filter((p) => p !== "");
  const bytes = new Uint8Array(parts.length);
  for (let i = 0; i < parts.length; i++) bytes[i] = parseInt(parts[i]!, 16) & 0xff;
  return bytes;
}

/**
 * Whether an RCU host's serial reply (a 0xF2 reply) starts at `start`: -1 when it does not,
 * 0 while too few bytes are there to decide, else the reply's total length.
 */
export function rcuReplyLength(bytes: Uint8Array, start: number): number {
  const avail = bytes.length - start;
  const at = (i: number) => bytes[start + i]!;
  if (avail > 0 && at(0) !== 0x00) return -1;
  if (avail > 1 && at(1) > 16) return -1;
  if (avail > 2 && at(2) !== 0xf2) return -1;
  if (avail > 3 && at(3) !== 0x00) return -1;
  if (avail < 5) return 0;
  const length = at(4);
  const records = (length - 9) / 8;
  const registerRead = Number.isInteger(records) && records >= 1 && records <= 10;
  if (length !== 9 && length !== 136 && !registerRead) return -1;
  if (avail > 5 && at(5) !== 0x00) return -1;
  if (avail >= 8) {
    const command = at(7);
    if (length === 9 && command !== 0x16 && command !== 0x1b) return -1;
    if (length === 136 && command !== 0x1c) return -1;
    if (registerRead && (command !== 0x15 || (avail > 8 && at(8) !== records))) return -1;
  }
  return length;
}

function sumIsFF(bytes: Uint8Array, start: number, length: number): boolean {
  let sum = 0;
  for (let i = start; i < start + length; i++) sum += bytes[i]!;
  return (sum & 0xff) === 0xff;
}

function isTailText(byte: number): boolean {
  return byte >= 0x20 || byte === 0x09 || byte === 0x0a || byte === 0x0d;
}

export interface TextFilterSink {
  /** Text bytes, in order, with the time of their first chunk. */
  text(bytes: Uint8Array, time: string): void;
  /** A genuine frame or reply separated the text before it from the text after it. */
  boundary(): void;
}

/** The serial text extractor: classifies received bytes as text, replies and frames. */
export class SerialTextFilter {
  private buffer = new Uint8Array(0);
  private bufferTime = "";

  constructor(private readonly sink: TextFilterSink) {}

  /** Bytes held back: a possible reply or frame header, or the last few bytes while frames are on. */
  get pending(): number {
    return this.buffer.length;
  }

  push(chunk: Uint8Array, time: string, frames: boolean): void {
    if (this.buffer.length === 0) this.bufferTime = time;
    const buf = new Uint8Array(this.buffer.length + chunk.length);
    buf.set(this.buffer);
    buf.set(chunk, this.buffer.length);

    // Text between replies and frames is a run of `buf`: [textStart, offset).
    let textTime = this.bufferTime;
    let textStart = 0;
    let offset = 0;
    scan: while (offset < buf.length) {
      // Without frames only a zero byte may begin something that is not text.
      if (!frames && buf[offset] !== 0x00) {
        const zero = buf.indexOf(0x00, offset);
        offset = zero < 0 ? buf.length : zero;
        continue;
      }
      const remaining = buf.length - offset;
      let length = rcuReplyLength(buf, offset);
      if (length < 0 && frames) {
        if (remaining < 8) break scan;
        if (buf[offset + 7]! >= 0xc0 && buf[offset + 7]! <= 0xc9) {
          const frameLength = buf[offset + 4]! + 256 * buf[offset + 5]!;
          if (frameLength >= 8) length = frameLength;
        }
      }
      if (length >= 0) {
        if (length === 0 || length > remaining) break scan;
        if (sumIsFF(buf, offset, length)) {
          this.emit(buf.subarray(textStart, offset), textTime);
          offset += length;
          textStart = offset;
          this.sink.boundary();
          textTime = time;
          continue;
        }
      }
      offset++;
    }
    this.buffer = buf.slice(offset);
    this.emit(buf.subarray(textStart, offset), textTime);
    if (this.buffer.length > 0) this.bufferTime = time;
  }

  /**
   * Releases the held-back bytes: all of them when forced; else the printable text before the
   * first byte that may begin a reply or frame (all of them when every byte is text), so that
   * text in front of a split header shows while the header waits for its rest.
   */
  flushTail(forced: boolean): void {
    let end = this.buffer.length;
    if (!forced) {
      const stop = this.buffer.findIndex((b) => !isTailText(b));
      if (stop >= 0) end = stop;
    }
    if (end === 0) return;
    const bytes = this.buffer.slice(0, end);
    this.buffer = this.buffer.slice(end);
    this.sink.text(bytes, this.bufferTime);
  }

  reset(): void {
    this.buffer = new Uint8Array(0);
    this.bufferTime = "";
  }

  private emit(text: Uint8Array, time: string): void {
    if (text.length > 0) this.sink.text(text, time);
  }
}

const kControlChars = /[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]/g;

/** Carriage returns removed, other control characters but tab and line feed as "[0xHH]". */
export function escapeControls(text: string): string {
  return text
    .replace(/\r/g, "")
    .replace(kControlChars, (c) => `[0x${c.charCodeAt(0).toString(16).toUpperCase().padStart(2, "0")}]`);
}

export interface TextLinesSink {
  /** A new entry was opened. */
  added(entry: LogEntry): void;
  /** The open entry grew. */
  changed(entry: LogEntry): void;
}

/** SerialTextLines: the open "rxtext" entry, extended by text until a line end closes it. */
export class SerialTextLines {
  private open: LogEntry | null = null;

  constructor(private readonly sink: TextLinesSink, private readonly limit = kMaxTextEntryChars) {}

  get openEntry(): LogEntry | null {
    return this.open;
  }

  append(text: string, time: string): void {
    const pieces = text.split("\n");
    pieces.forEach((piece, i) => {
      this.extend(piece, time);
      if (i < pieces.length - 1) this.close();
    });
  }

  close(): void {
    this.open = null;
  }

  private extend(piece: string, time: string): void {
    while (piece !== "") {
      if (this.open && this.open.Text.length >= this.limit) this.close();
      const fresh = this.open === null;
      const entry = (this.open ??= { Kind: "rxtext", Text: "", Time: time });
      let take = Math.min(piece.length, this.limit - entry.Text.length);
      // A surrogate pair stays in one entry.
      if (take < piece.length && isHighSurrogate(piece.charCodeAt(take - 1))) take--;
      if (take === 0) {
        this.close();
        continue;
      }
      entry.Text += piece.slice(0, take);
      piece = piece.slice(take);
      if (fresh) this.sink.added(entry);
      else this.sink.changed(entry);
    }
  }
}

function isHighSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}

/**
 * The serial text state of the log view: extractor, streaming GBK decoder and open text entry.
 * Received "rx" bytes go in; "rxtext" entries come out through `sink`.
 */
export class SerialText {
  private decoder = new TextDecoder("gbk");
  private readonly lines: SerialTextLines;
  private readonly filter: SerialTextFilter;

  constructor(sink: TextLinesSink) {
    this.lines = new SerialTextLines(sink);
    this.filter = new SerialTextFilter({
      text: (bytes, time) => this.lines.append(escapeControls(this.decoder.decode(bytes, { stream: true })), time),
      boundary: () => {
        this.decoder = new TextDecoder("gbk");
        this.lines.close();
      },
    });
  }

  get openEntry(): LogEntry | null {
    return this.lines.openEntry;
  }

  get held(): number {
    return this.filter.pending;
  }

  push(bytes: Uint8Array, time: string, frames: boolean): void {
    this.filter.push(bytes, time, frames);
  }

  flushTail(forced: boolean): void {
    this.filter.flushTail(forced);
  }

  /** Closes the open entry (it left the cache); later text opens a new one. */
  closeOpen(): void {
    this.lines.close();
  }

  reset(): void {
    this.filter.reset();
    this.decoder = new TextDecoder("gbk");
    this.lines.close();
  }
}
