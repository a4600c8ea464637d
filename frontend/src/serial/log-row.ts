// How one log entry looks as a row of the communication pane: time, tag and text. A long hex
// row (a 512-byte block is 1.5 KB of text) folds to a few lines with an expander, so its time
// and tag stay in view; while a filter is set, its matches in the text are marked.

import type { LogEntry } from "./log-entry";
import type { RowRenderer } from "./virtual-rows";

/** Hex rows longer than this many characters (80 bytes) fold. */
export const kFoldChars = 240;

/** The tag a row shows for a kind. */
export function rowTag(kind: string): string {
  switch (kind) {
    case "error":
      return "ERR";
    case "tx":
      return "TX HEX";
    case "rx":
      return "RX HEX";
    case "rxtext":
      return "RX";
    default:
      return "INFO";
  }
}

/** Whether an entry's row folds: a hex row longer than kFoldChars. */
export function folds(e: Pick<LogEntry, "Kind" | "Text">): boolean {
  return (e.Kind === "tx" || e.Kind === "rx") && e.Text.length > kFoldChars;
}

/** Puts `text` into `el`, each case-insensitive match of `lower` (already lower case) in a <mark>. */
export function markMatches(el: HTMLElement, text: string, lower: string): void {
  if (lower === "") {
    el.textContent = text;
    return;
  }
  const hay = text.toLowerCase();
  const parts: (Node | string)[] = [];
  let from = 0;
  for (let at = hay.indexOf(lower); at >= 0; at = hay.indexOf(lower, at + lower.length)) {
    if (at > from) parts.push(text.slice(from, at));
    const mark = document.createElement("mark");
    mark.textContent = text.slice(at, at + lower.length);
    parts.push(mark);
    from = at + lower.length;
  }
  if (from < text.length) parts.push(text.slice(from));
  el.replaceChildren(...parts);
}

export class LogRowRenderer implements RowRenderer {
  private lowerFilter = "";
  private readonly expanded = new WeakSet<LogEntry>();
  private readonly entryOf = new WeakMap<HTMLElement, LogEntry>();

  /** The filter text whose matches are marked ("" for none); rows filled later show it. */
  setHighlight(text: string): void {
    this.lowerFilter = text.toLowerCase();
  }

  create(): HTMLElement {
    const row = document.createElement("div");
    row.className = "log-row";
    for (const cls of ["log-time", "log-tag", "log-text"]) {
      const span = document.createElement("span");
      span.className = cls;
      row.append(span);
    }
    const expand = document.createElement("button");
    expand.type = "button";
    expand.className = "log-expand";
    expand.hidden = true;
    row.append(expand);
    return row;
  }

  fill(row: HTMLElement, e: LogEntry): void {
    this.entryOf.set(row, e);
    row.dataset.kind = e.Kind;
    (row.children[0] as HTMLElement).textContent = e.Time;
    (row.children[1] as HTMLElement).textContent = rowTag(e.Kind);
    markMatches(row.children[2] as HTMLElement, e.Text, this.lowerFilter);
    const expand = row.children[3] as HTMLButtonElement;
    const foldable = folds(e);
    const open = foldable && this.expanded.has(e);
    row.classList.toggle("is-folded", foldable && !open);
    expand.hidden = !foldable;
    if (foldable) {
      const bytes = Math.round((e.Text.length + 1) / 3);
      expand.textContent = open ? "收起" : `展开全部 ${bytes} 字节`;
      expand.setAttribute("aria-expanded", String(open));
    }
  }

  /** Flips the fold of the row whose expander `target` is; returns its entry, or null for other targets. */
  toggle(target: Element): LogEntry | null {
    const button = target.closest(".log-expand");
    const row = button?.closest<HTMLElement>(".log-row");
    const e = row ? this.entryOf.get(row) : undefined;
    if (!e) return null;
    if (this.expanded.has(e)) this.expanded.delete(e);
    else this.expanded.add(e);
    return e;
  }
}
