// Which log entries the communication pane shows: the display options ("显示": flow lines, serial
// text, sent and received hex; errors always) and the filter text, matched ignoring case.

import type { LogEntry } from "./log-entry";

export interface LogSelection {
  flow: boolean;
  text: boolean;
  tx: boolean;
  rx: boolean;
}

const kDefaultSelection: LogSelection = { flow: true, text: true, tx: false, rx: false };

/** Stored display options: only true/false values count. */
export function savedSelection(value: unknown): LogSelection {
  const s = { ...kDefaultSelection };
  if (typeof value !== "object" || value === null) return s;
  for (const key of Object.keys(s) as (keyof LogSelection)[]) {
    const v = (value as Record<string, unknown>)[key];
    if (typeof v === "boolean") s[key] = v;
  }
  return s;
}

function kindShown(kind: string, s: LogSelection): boolean {
  switch (kind) {
    case "error":
      return true;
    case "tx":
      return s.tx;
    case "rx":
      return s.rx;
    case "rxtext":
      return s.text;
    default:
      return s.flow;
  }
}

export class LogFilter {
  private lowerText = "";

  constructor(readonly selection: LogSelection) {}

  /** Whether a filter text is set. */
  get filtering(): boolean {
    return this.lowerText !== "";
  }

  setText(text: string): void {
    this.lowerText = text.toLowerCase();
  }

  shows(e: LogEntry): boolean {
    return kindShown(e.Kind, this.selection) && (this.lowerText === "" || e.Text.toLowerCase().includes(this.lowerText));
  }
}
