// LogIntake: what arrives for the communication log between two flushes. Log events and the
// page's own lines only append to a pending list, and at most one flush per screen refresh (or
// per 100 ms when no frame comes, as in a hidden window) takes them. Received bytes of a serial
// link also go through the serial text extractor, whose rows ("rxtext") are added or grow in
// place; a tail timer releases text held back for a line end.

import type { LogLine } from "../backend-api";
import { pageTime, type LogEntry } from "./log-entry";
import { hexToBytes, SerialText } from "./serial-text";

const kFlushFallbackMs = 100;
const kTailBusyMs = 40;
const kTailIdleMs = 150;

export interface LogIntakeDeps {
  /** "serial" or "udp": only a serial link's received bytes carry device text. */
  mode(): string;
  /** A burning task runs: bootloader frames are recognised in the received bytes. */
  taskRunning(): boolean;
  /** A task or a serial host operation runs: the text tail is released sooner. */
  activityRunning(): boolean;
  /** Takes what is pending (scheduled here, once per refresh). */
  flush(): void;
}

/** What a flush takes: entries new since the last one and entries whose text grew. */
export interface Intake {
  added: LogEntry[];
  changed: Set<LogEntry>;
}

export class LogIntake {
  private pending: LogEntry[] = [];
  private changed = new Set<LogEntry>();
  private readonly serialText = new SerialText({
    added: (entry) => this.pending.push(entry),
    changed: (entry) => this.changed.add(entry),
  });
  private flushFrame = 0;
  private flushTimer: ReturnType<typeof setTimeout> | null = null;
  private tailTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly deps: LogIntakeDeps) {}

  /** A line of the backend's "log" event. */
  line(line: LogLine): void {
    if (typeof line !== "object" || line === null) return;
    const entry: LogEntry = { Kind: String(line.Kind ?? "info"), Text: String(line.Text ?? ""), Time: String(line.Time ?? "") };
    this.pending.push(entry);
    if (entry.Kind === "rx" && this.deps.mode() === "serial") {
      this.serialText.push(hexToBytes(entry.Text), entry.Time, this.deps.taskRunning());
      this.queueTail();
    }
    this.scheduleFlush();
  }

  /** A line made by the page (time without milliseconds). */
  add(kind: "info" | "error", text: string): void {
    this.pending.push({ Kind: kind, Text: text, Time: pageTime() });
    this.scheduleFlush();
  }

  /** Hands over what arrived since the last call; cancels a scheduled flush. */
  take(): Intake {
    this.cancelFlush();
    const taken = { added: this.pending, changed: this.changed };
    this.pending = [];
    this.changed = new Set();
    return taken;
  }

  /** Closes the open text row once it has left the line cache, so that new text starts a new row. */
  closeGoneText(): void {
    const open = this.serialText.openEntry;
    if (open && open.cost === undefined) this.serialText.closeOpen();
  }

  scheduleFlush(): void {
    if (this.flushTimer !== null) return;
    this.flushTimer = setTimeout(() => this.deps.flush(), kFlushFallbackMs);
    this.flushFrame = requestAnimationFrame(() => this.deps.flush());
  }

  /** (Re)starts the text tail timer. */
  queueTail(): void {
    this.cancelTail();
    const busy = this.deps.activityRunning();
    this.tailTimer = setTimeout(() => {
      this.tailTimer = null;
      this.serialText.flushTail(!this.deps.activityRunning());
      this.scheduleFlush();
    }, busy ? kTailBusyMs : kTailIdleMs);
  }

  /** Releases the held-back serial text (forced: whatever it is). */
  flushSerialText(forced: boolean): void {
    this.serialText.flushTail(forced);
    this.scheduleFlush();
  }

  /** Cancels the tail timer, empties the extractor, starts a new decoder, closes the open text row. */
  resetSerialText(): void {
    this.cancelTail();
    this.serialText.reset();
  }

  /** Drops everything pending and the serial text state. */
  clear(): void {
    this.resetSerialText();
    this.cancelFlush();
    this.pending = [];
    this.changed.clear();
  }

  private cancelFlush(): void {
    if (this.flushTimer !== null) clearTimeout(this.flushTimer);
    this.flushTimer = null;
    cancelAnimationFrame(this.flushFrame);
  }

  private cancelTail(): void {
    if (this.tailTimer !== null) clearTimeout(this.tailTimer);
    this.tailTimer = null;
  }
}
