import { describe, expect, it } from "vitest";
import { folds, kFoldChars, LogRowRenderer, markMatches } from "../src/serial/log-row";
import type { LogEntry } from "../src/serial/log-entry";

const hex = (bytes: number) => Array.from({ length: bytes }, () => "A5").join(" ");
const entry = (Kind: string, Text: string): LogEntry => ({ Kind, Text, Time: "12:00:00.000" }) as LogEntry;

describe("log rows", () => {
  it.each([
    ["tx", hex(512), true],
    ["rx", hex(80), false], // 239 characters: short enough
    ["rx", hex(81), true],
    ["info", "x".repeat(kFoldChars + 100), false], // only hex rows fold
  ])("a %s row of %#s folds: %s", (kind, text, folded) => {
    expect(folds(entry(kind, text))).toBe(folded);
  });

  it("folds a long hex row behind an expander that opens and closes it", () => {
    const r = new LogRowRenderer();
    const row = r.create();
    const e = entry("tx", hex(512));
    r.fill(row, e);
    const expand = row.querySelector<HTMLButtonElement>(".log-expand")!;
    expect([row.classList.contains("is-folded"), expand.hidden, expand.textContent]).toEqual([true, false, "展开全部 512 字节"]);
    expect(r.toggle(expand)).toBe(e);
    r.fill(row, e);
    expect([row.classList.contains("is-folded"), expand.textContent]).toEqual([false, "收起"]);
    expect(r.toggle(row.children[2]!)).toBeNull(); // only the expander toggles

    r.fill(row, entry("info", "short")); // the row reused for another entry
    expect([row.classList.contains("is-folded"), expand.hidden]).toEqual([false, true]);
  });

  it("marks every match of the filter, ignoring case", () => {
    const el = document.createElement("span");
    markMatches(el, "Ready; READY; re", "ready");
    expect(el.innerHTML).toBe("<mark>Ready</mark>; <mark>READY</mark>; re");
    markMatches(el, "a <b>", "");
    expect(el.innerHTML).toBe("a &lt;b&gt;");
  });
});
