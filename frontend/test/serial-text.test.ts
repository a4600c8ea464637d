import { describe, expect, it } from "vitest";
import type { LogEntry } from "../src/serial/log-entry";
import { escapeControls, hexToBytes, rcuReplyLength, SerialText, SerialTextLines } from "../src/serial/serial-text";

const bytes = (hex: string) => hexToBytes(hex.trim().replace(/\s+/g, " "));
const ascii = (text: string) => Uint8Array.from([...text].map((c) => c.charCodeAt(0)));
const concat = (...parts: Uint8Array[]) => Uint8Array.from(parts.flatMap((p) => [...p]));

/** Appends the byte that makes all bytes add up to 0xFF. */
function withSum(body: number[]): Uint8Array {
  const sum = body.reduce((a, b) => a + b, 0);
  return Uint8Array.from([...body, (0xff - (sum & 0xff)) & 0xff]);
}

// A 0xF2 reply of length 9 (command 0x16) whose bytes add up to 0xFF.
const reply9 = withSum([0x00, 0x01, 0xf2, 0x00, 0x09, 0x00, 0x00, 0x16]);
// A bootloader search reply frame: 8-byte header (checksum at 6) + 1 data byte.
function bootFrame(): Uint8Array {
  const f = [0x05, 0x03, 0x1a, 0xfe, 0x09, 0x00, 0x00, 0xc0, 0x01];
  f[6] = (0xff - (f.reduce((a, b) => a + b, 0) & 0xff)) & 0xff;
  return Uint8Array.from(f);
}

/** The serial text state with the entries it made, in order, and their final texts. */
function harness() {
  const entries: LogEntry[] = [];
  const text = new SerialText({ added: (e) => entries.push(e), changed: () => {} });
  return { text, rows: () => entries.map((e) => e.Text), entries };
}

describe("hexToBytes", () => {
  it.each([
    ["01 0A FF", [0x01, 0x0a, 0xff]],
    ["0a ff", [0x0a, 0xff]],
    ["", []],
    ["7E", [0x7e]],
    // Spacing other than the backend's: every token counts, its lowest byte.
    ["1 2", [0x01, 0x02]],
    ["AA  BB ", [0xaa, 0xbb]],
    ["AB CDE", [0xab, 0xde]],
    ["GZ 01", [0x00, 0x01]],
    ["AB_CD", [0xab]],
  ])("reads %j", (hex, expected) => {
    expect([...hexToBytes(hex)]).toEqual(expected);
  });
});

describe("rcuReplyLength", () => {
  it.each([
    ["", 0],
    ["00", 0],
    ["01", -1],
    ["00 11", -1],
    ["00 10 F2 00", 0],
    ["00 01 F3", -1],
    ["00 01 F2 01", -1],
    ["00 01 F2 00 09", 9],
    ["00 01 F2 00 09 01", -1],
    ["00 01 F2 00 09 00 00 16", 9],
    ["00 01 F2 00 09 00 00 1B", 9],
    ["00 01 F2 00 09 00 00 15", -1],
    ["00 01 F2 00 88 00 00 1C", 136],
    ["00 01 F2 00 88 00 00 16", -1],
    ["00 01 F2 00 11 00 00 15", 17],
    ["00 01 F2 00 11 00 00 15 01", 17],
    ["00 01 F2 00 11 00 00 15 02", -1],
    ["00 01 F2 00 59 00 00 15 0A", 89],
    ["00 01 F2 00 61", -1], // 97 = 9 + 8 × 11: more than ten records
    ["00 01 F2 00 0A", -1],
    ["00 01 F2 00 11 00 00 1C", -1],
  ])("%s → %d", (hex, expected) => {
    expect(rcuReplyLength(bytes(hex), 0)).toBe(expected);
  });

  it("looks from the given offset", () => {
    expect(rcuReplyLength(concat(ascii("ab"), reply9), 2)).toBe(9);
    expect(rcuReplyLength(concat(ascii("ab"), reply9), 1)).toBe(-1);
  });
});

describe("serial text extractor", () => {
  it("cuts text at line ends into rows; empty lines make none", () => {
    const h = harness();
    h.text.push(ascii("OK\r\n"), "10:00:00.000", false);
    h.text.push(ascii("READY"), "10:00:00.100", false);
    h.text.flushTail(false);
    expect(h.rows()).toEqual(["OK", "READY"]);
    expect(h.entries.map((e) => [e.Kind, e.Time])).toEqual([
      ["rxtext", "10:00:00.000"],
      ["rxtext", "10:00:00.100"],
    ]);
    h.text.push(ascii("\n\n\r\nnext\n"), "10:00:01.000", false);
    expect(h.rows()).toEqual(["OK", "READY", "next"]);
  });

  it("hides a reply with a correct sum and closes the text row around it", () => {
    const h = harness();
    h.text.push(concat(ascii("before"), reply9, ascii("after")), "10:00:00.000", false);
    expect(h.rows()).toEqual(["before", "after"]);
  });

  it("shows a reply with a wrong sum as text, its first byte escaped", () => {
    const h = harness();
    const bad = reply9.slice();
    bad[8] ^= 1;
    h.text.push(concat(ascii("before"), bad, ascii("\nafter")), "10:00:00.000", false);
    expect(h.rows()).toHaveLength(2);
    expect(h.rows()[0]!.startsWith("before[0x00][0x01]")).toBe(true);
    expect(h.rows()[1]).toBe("after");
  });

  it("recognises bootloader frames only while a task runs", () => {
    const idle = harness();
    idle.text.push(concat(ascii("a:"), bootFrame(), ascii(":b\n")), "t", false);
    expect(idle.rows()).toHaveLength(1);
    const busy = harness();
    busy.text.push(concat(ascii("a:"), bootFrame(), ascii(":b\n")), "t", true);
    busy.text.flushTail(true);
    expect(busy.rows()).toEqual(["a:", ":b"]);
  });

  it("holds a split reply header back: the text before it goes with the tail, the header waits", () => {
    const h = harness();
    h.text.push(concat(ascii("boot ok "), reply9.slice(0, 4)), "t1", true);
    expect(h.text.held).toBeGreaterThan(0);
    h.text.flushTail(false); // the 40 ms tail while the task runs
    expect(h.rows()).toEqual(["boot ok "]);
    expect(h.text.held).toBe(4);
    h.text.push(concat(reply9.slice(4), ascii("more\n")), "t2", true);
    expect(h.rows()).toEqual(["boot ok "]); // the last seven bytes may still begin a frame
    h.text.flushTail(false);
    expect(h.rows()).toEqual(["boot ok ", "more"]);
    expect(h.entries[1]!.Time).toBe("t2");
  });

  it("releases held bytes that are not text only when forced", () => {
    const h = harness();
    h.text.push(bytes("00 01 F2"), "t", false);
    h.text.flushTail(false);
    expect(h.rows()).toEqual([]);
    h.text.flushTail(true);
    expect(h.rows()).toEqual(["[0x00][0x01]"]); // F2 is a GBK lead byte: it waits for its trail byte
  });

  it("decodes a GBK character split across two chunks as one character", () => {
    const h = harness();
    h.text.push(bytes("C4"), "t", false); // 你 = C4 E3
    h.text.push(bytes("E3 BA C3 0A"), "t", false); // 好 = BA C3
    expect(h.rows()).toEqual(["你好"]);
  });

  it("starts a new decoder at a frame, and reset drops everything held", () => {
    const h = harness();
    h.text.push(concat(bytes("C4"), reply9, bytes("BA C3")), "t", false);
    expect(h.rows()).toEqual(["好"]); // the lone lead byte before the reply is dropped with its decoder
    h.text.push(bytes("00 01"), "t", false);
    h.text.reset();
    h.text.push(ascii("x\n"), "t", false);
    expect(h.rows()).toEqual(["好", "x"]);
  });
});

describe("escapeControls", () => {
  it.each([
    ["a\r\nb", "a\nb"],
    ["\x00\x08\x0b\x0c\x0e\x1f\x7f", "[0x00][0x08][0x0B][0x0C][0x0E][0x1F][0x7F]"],
    ["tab\there", "tab\there"],
  ])("%j → %j", (input, expected) => {
    expect(escapeControls(input)).toBe(expected);
  });
});

describe("SerialTextLines", () => {
  function lines(limit?: number) {
    const rows: LogEntry[] = [];
    const changed: LogEntry[] = [];
    const l = new SerialTextLines({ added: (e) => rows.push(e), changed: (e) => changed.push(e) }, limit);
    return { l, rows, changed };
  }

  it("splits a line longer than 32768 characters into full rows", () => {
    const { l, rows } = lines();
    l.append("x".repeat(32768 + 10), "t");
    expect(rows.map((r) => r.Text.length)).toEqual([32768, 10]);
  });

  it("fills a growing row to the limit before opening the next one", () => {
    const { l, rows, changed } = lines(8);
    l.append("abcde", "t1");
    l.append("fghij", "t2");
    l.append("klmnopq\nr", "t3");
    expect(rows.map((r) => [r.Text, r.Time])).toEqual([
      ["abcdefgh", "t1"],
      ["ijklmnop", "t2"],
      ["q", "t3"],
      ["r", "t3"],
    ]);
    expect(changed.length).toBeGreaterThan(0);
  });

  it("keeps a surrogate pair in one row", () => {
    const { l, rows } = lines(4);
    l.append("abc😀d", "t");
    expect(rows.map((r) => r.Text)).toEqual(["abc", "😀d"]);
  });
});
