// One line of the serial communication log: what the "log" event carries ({Kind, Text, Time})
// plus the log view's bookkeeping.

export type LogKind = "info" | "warning" | "error" | "tx" | "rx" | "rxtext";

export interface LogEntry {
  Kind: string;
  Text: string;
  Time: string;
  /** Cost in the line cache; absent once the entry has left the cache. */
  cost?: number;
  /** Position in the view's visible list; -1 when not listed. */
  index?: number;
}

/** Local time of day as HH:MM:SS, the time of the lines the page adds itself. */
export function pageTime(now: Date = new Date()): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(now.getHours())}:${two(now.getMinutes())}:${two(now.getSeconds())}`;
}

/** Number of bytes `text` takes in UTF-8, without encoding it. */
export function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i++;
      } else bytes += 3;
    } else bytes += 3;
  }
  return bytes;
}
