import { describe, expect, it } from "vitest";
import { buildConfig, kProjectCodeError, parseProjectCode } from "../src/rcu/network-config";

describe("project code", () => {
  it.each([
    ["0000", 0],
    ["0x1a2b", 0x1a2b],
    ["0X1A2B", 0x1a2b],
    [" ffff ", 0xffff],
    ["7", 7],
  ])("%j reads as %i", (text, value) => {
    expect(parseProjectCode(text)).toBe(value);
  });

  it.each(["12345", "", "0x", "xyz", "0x12345", "-1", "1 2", "0x0x12"])("%j is refused", (text) => {
    expect(() => parseProjectCode(text)).toThrow(kProjectCodeError);
  });

  it("builds the request from the typed texts", () => {
    expect(
      buildConfig({
        LocalIP: " 127.0.0.1 ",
        TargetIP: " 127.0.0.5 ",
        LocalPort: "0",
        Project: "0x1a2b",
        Timeout: "500",
        Retry: "3",
        SearchSeconds: "10",
        SaveDir: " /tmp/logs ",
      }),
    ).toEqual({ LocalIP: "127.0.0.1", TargetIP: "127.0.0.5", SaveDir: "/tmp/logs", LocalPort: 0, Project: 0x1a2b, Timeout: 500, Retry: 3, SearchSeconds: 10 });
  });
});
