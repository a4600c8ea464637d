import { describe, expect, it } from "vitest";
import { CommunicationCache, kCacheLimitBytes } from "../src/serial/communication-cache";
import { utf8Length, type LogEntry } from "../src/serial/log-entry";

const entry = (Text: string): LogEntry => ({ Kind: "info", Text, Time: "00:00:00.000" });

describe("utf8Length", () => {
  it.each([
    ["", 0],
    ["abc", 3],
    ["é", 2],
    ["串口", 6],
    ["😀", 4],
    ["\ud800x", 4], // a lone surrogate counts as the replacement character's three bytes
  ])("%j → %d", (text, n) => {
    expect(utf8Length(text)).toBe(n);
    if (!/[\ud800-\udfff]/.test(text)) expect(n).toBe(new TextEncoder().encode(text).length);
  });
});

describe("CommunicationCache", () => {
  it("costs each entry its UTF-8 length plus 128 and follows text changes", () => {
    const cache = new CommunicationCache();
    const a = entry("串口");
    cache.add(a);
    cache.add(entry("ok"));
    expect(a.cost).toBe(6 + 128);
    expect(cache.total).toBe(6 + 128 + 2 + 128);
    a.Text += "数据";
    cache.update(a);
    expect(cache.total).toBe(12 + 128 + 2 + 128);
  });

  it("removes the oldest entries past the limit, counts them and forgets their cost", () => {
    const cache = new CommunicationCache(1000);
    const entries = Array.from({ length: 10 }, (_, i) => entry(`${i}`.padEnd(72, "-"))); // 200 bytes each
    for (const e of entries) cache.add(e);
    cache.trim();
    expect(cache.total).toBe(1000);
    expect(cache.retired).toBe(5);
    expect([...cache]).toEqual(entries.slice(5));
    expect(entries[4]!.cost).toBeUndefined();
    cache.update(entries[4]!); // a retired entry changes nothing
    expect(cache.total).toBe(1000);
  });

  it("keeps its order across many compactions", () => {
    const cache = new CommunicationCache(129 * 100);
    for (let i = 0; i < 20000; i++) {
      cache.add(entry(String(i % 10)));
      cache.trim();
    }
    const kept = [...cache].map((e) => e.Text);
    expect(kept).toHaveLength(100);
    expect(kept[0]).toBe(String(19900 % 10));
    expect(cache.retired).toBe(19900);
  });

  it("clear forgets everything, the retired count included", () => {
    const cache = new CommunicationCache(300);
    for (let i = 0; i < 5; i++) cache.add(entry("x"));
    cache.trim();
    cache.clear();
    expect([cache.size, cache.total, cache.retired]).toEqual([0, 0, 0]);
  });

  it("is limited to 20 MiB", () => {
    expect(kCacheLimitBytes).toBe(20 * 1024 * 1024);
  });
});
