import { describe, expect, it } from "vitest";
import {
  applyFieldValues,
  emptyFieldState,
  normaliseFieldValue,
  overlapsCredentials,
  parseOffsets,
  parseRegisterValue,
  pastedIp,
  pastedMac,
  registerBytes,
  setFieldEdit,
  valueSegments,
} from "../src/panels/register-rules";

const kErr = "请输入 1～10 个十六进制寄存器偏移，范围 0000～0FFC";

describe("raw offsets", () => {
  it.each([
    ["0014, 0038, 0044", [0x14, 0x38, 0x44]],
    ["0x14 38", [0x14, 0x38]],
    ["0014，0038,  0044 ", [0x14, 0x38, 0x44]],
    ["  ffc", [0xffc]],
    ["0X0a", [0x0a]],
  ])("%j reads as %j", (text, offsets) => {
    expect(parseOffsets(text, 10, kErr)).toEqual(offsets);
  });

  it.each([
    ["", "empty"],
    ["   ，, ", "only separators"],
    ["1000", "beyond 0FFC"],
    ["12345", "five digits"],
    ["0x", "prefix alone"],
    ["zz", "not hex"],
    ["1 2 3 4 5 6 7 8 9 a b", "eleven offsets"],
  ])("%j is refused (%s)", (text) => {
    expect(() => parseOffsets(text, 10, kErr)).toThrow(kErr);
  });

  it("takes up to the caller's limit", () => {
    const thirtyFive = Array.from({ length: 35 }, (_, i) => (i * 4).toString(16)).join(" ");
    expect(parseOffsets(thirtyFive, 35, "e")).toHaveLength(35);
    expect(() => parseOffsets(`${thirtyFive} 0`, 35, "e")).toThrow("e");
  });
});

describe("raw values", () => {
  it.each([
    ["12345678", 0x12345678],
    ["0xFFFFFFFF", 0xffffffff],
    ["  1 ", 1],
    ["123456789", null],
    ["", null],
    ["0x", null],
    ["-1", null],
  ])("%j → %s", (text, value) => {
    expect(parseRegisterValue(text)).toBe(value);
  });

  it("shows the bytes in address order", () => {
    expect(registerBytes(0x12345678)).toBe("78 56 34 12");
    expect(registerBytes(0xff000001)).toBe("01 00 00 FF");
  });

  it.each([
    [0x214, false],
    [0x215, true],
    [0x218, true],
    [0x244, true],
    [0x247, true],
    [0x248, false],
    [0x21c, true],
  ])("offset %i overlaps the credentials: %s", (offset, overlaps) => {
    expect(overlapsCredentials(offset)).toBe(overlaps);
  });
});

describe("pasting into segment inputs", () => {
  it.each([
    ["192.168.001.010", ["192", "168", "1", "10"]],
    [" 10.0.0.1 ", ["10", "0", "0", "1"]],
    ["256.1.1.1", null],
    ["1.2.3", null],
    ["1.2.3.4.5", null],
    ["1.2.3.", null],
    ["1.2.3.1234", null],
  ])("ip %j → %j", (text, segments) => {
    expect(pastedIp(text)).toEqual(segments);
  });

  it.each([
    ["34:D0:01:02:03:04", ["01", "02", "03", "04"]],
    ["34-d0-0a-0b-0c-0d", ["0A", "0B", "0C", "0D"]],
    ["01020304", ["01", "02", "03", "04"]],
    ["34 D0 01 02 03 04", ["01", "02", "03", "04"]],
    ["AA:BB:01:02:03:04", null],
    ["0102030405", null],
    ["34:D0:01:02:03:0G", null],
  ])("mac %j → %j", (text, segments) => {
    expect(pastedMac(text)).toEqual(segments);
  });

  it("splits read values into the editable segments", () => {
    expect(valueSegments("ip", "192.168.1.5")).toEqual(["192", "168", "1", "5"]);
    expect(valueSegments("mac", "34:D0:AA:BB:CC:DD")).toEqual(["AA", "BB", "CC", "DD"]);
    expect(valueSegments("ip", "")).toEqual(["", "", "", ""]);
  });
});

describe("normalising before a write", () => {
  const ip = { Name: "主机 IP 配置值", Format: "ip" };
  const mac = { Name: "MAC 地址", Format: "mac" };
  it.each([
    [ip, "192.168.001.010", "192.168.1.10"],
    [ip, "0.0.0.0", "0.0.0.0"],
    [mac, "34:d0:1:2:a:bc", "34:D0:01:02:0A:BC"],
    [{ Name: "房号备注", Format: "text" }, " 带空格 ", " 带空格 "],
  ])("%o %j → %j", (field, value, written) => {
    expect(normaliseFieldValue(field, value)).toBe(written);
  });

  it.each([
    [ip, "192.168.1.", "主机 IP 配置值每段须为 0～255"],
    [ip, "192.168.1.256", "主机 IP 配置值每段须为 0～255"],
    [ip, "1.2.3.4.5", "主机 IP 配置值每段须为 0～255"],
    [mac, "34:D0:01:02:03:", "MAC 地址每组须为 1～2 个十六进制字符"],
    [mac, "34:D0:01:02:03:004", "MAC 地址每组须为 1～2 个十六进制字符"],
  ])("%o %j fails with %j", (field, value, message) => {
    expect(() => normaliseFieldValue(field, value)).toThrow(message);
  });
});

describe("pending edits", () => {
  it("a value equal to the read value is no edit", () => {
    const s = emptyFieldState();
    s.values.ip = "10.0.0.1";
    setFieldEdit(s, "ip", "10.0.0.2");
    expect(s.edits).toEqual({ ip: "10.0.0.2" });
    setFieldEdit(s, "ip", "10.0.0.1");
    expect(s.edits).toEqual({});
    // Never read: anything typed is an edit, an empty value is not.
    setFieldEdit(s, "room", "");
    expect(s.edits).toEqual({});
  });

  it.each<{ name: string; edits: Record<string, string>; returned: Record<string, string>; written: string[] | null; left: Record<string, string> }>([
    {
      name: "a read drops the edits of every returned field",
      edits: { ip: "1.1.1.1", mask: "255.0.0.0", room: "7" },
      returned: { ip: "10.0.0.1", mask: "255.255.0.0" },
      written: null,
      left: { room: "7" },
    },
    {
      name: "a write drops the written fields' edits, others only where equal",
      edits: { ip: "1.1.1.1", mask: "255.0.0.0", gateway: "10.0.0.254", room: "7" },
      returned: { ip: "1.1.1.1", mask: "255.255.0.0", gateway: "10.0.0.254" },
      written: ["ip"],
      left: { mask: "255.0.0.0", room: "7" },
    },
    {
      name: "a written field whose read-back was not returned still loses its edit",
      edits: { ip: "1.1.1.1" },
      returned: {},
      written: ["ip"],
      left: {},
    },
  ])("$name", ({ edits, returned, written, left }) => {
    const s = emptyFieldState();
    s.edits = { ...edits };
    applyFieldValues(s, returned, written);
    expect(s.edits).toEqual(left);
    expect(s.values).toEqual(returned);
  });
});
