import { describe, expect, it } from "vitest";
import { hexByte, parseHexByte } from "../src/serial/state";

describe("device addresses and types in HEX", () => {
  it.each([
    ["1a", 0x1a],
    ["0x1A", 0x1a],
    [" 0XfE ", 0xfe],
    ["7", 7],
    ["", null],
    ["0x", null],
    ["100", null],
    ["1G", null],
    ["-1", null],
    ["26 ", 0x26],
  ])("reads %j as %j", (text, value) => {
    expect(parseHexByte(text)).toBe(value);
  });

  it("reads back every byte it shows", () => {
    for (let n = 0; n < 256; n++) expect(parseHexByte(hexByte(n))).toBe(n);
  });
});
