import { describe, expect, it } from "vitest";
import {
  columnLayout,
  edgeResizedUpgradeWidth,
  fittedWidths,
  savedWidths,
  splitterWidths,
  type Panels,
} from "../src/serial/layout";
import { portOptions } from "../src/serial/params";

const all: Panels = { settings: true, devices: true, communication: true };
const widths = { settings: 300, devices: 550 };

describe("column layout", () => {
  it.each<[string, Panels, number, string[], boolean]>([
    // W = 1336 (1348 − 12): room = 1336 − 3 × 6 − 4 = 1314; communication = 1314 − 850
    ["all panes", all, 1336, ["300px", "4px", "550px", "464px"], true],
    // room = 978: the upgrade pane gives way so that the communication pane keeps 300
    ["a window too narrow for the stored widths", all, 1000, ["300px", "4px", "378px", "300px"], true],
    // the window's minimum, 780 px (W 768, room 746): every pane at its compact width or more
    ["the smallest window", all, 768, ["220px", "4px", "280px", "246px"], true],
    // room = 1336 − 2 × 6 − 4 = 1320; the upgrade pane takes the rest
    ["no communication", { settings: true, devices: true, communication: false }, 1336, ["300px", "4px", "1020px"], true],
    ["upgrade alone", { settings: false, devices: true, communication: false }, 1336, ["1336px"], false],
    ["upgrade alone in a narrow window", { settings: false, devices: true, communication: false }, 300, ["300px"], false],
    // room = 1336 − 6 = 1330
    ["settings and communication", { settings: true, devices: false, communication: true }, 1336, ["300px", "1030px"], false],
    ["upgrade and communication", { settings: false, devices: true, communication: true }, 1336, ["550px", "780px"], false],
    ["communication alone", { settings: false, devices: false, communication: true }, 1336, ["1336px"], false],
    ["nothing", { settings: false, devices: false, communication: false }, 1336, ["minmax(0, 1fr)"], false],
  ])("%s", (_name, panels, W, columns, split) => {
    expect(columnLayout(W, panels, widths)).toEqual({ columns, split });
  });

  it("fills W exactly when the communication pane has room", () => {
    const { columns } = columnLayout(1336, all, widths);
    const sum = columns.reduce((a, c) => a + parseFloat(c), 0) + 3 * 6;
    expect(sum).toBe(1336);
  });
});

describe("splitter", () => {
  it.each([
    [40, { settings: 340, devices: 510 }],
    [-10, { settings: 290, devices: 560 }],
    [-100, { settings: 260, devices: 590 }], // not below 260
    [500, { settings: 490, devices: 360 }], // the upgrade pane keeps 360
  ])("moves by %d", (dx, expected) => {
    expect(splitterWidths(widths, dx)).toEqual(expected);
  });
});

describe("window edge", () => {
  const at = (x: number, width: number, maximised = false) => ({ x, width, maximised });

  it.each([
    ["left edge dragged left 100 px widens by 100", at(200, 1360), at(100, 1460), 1436, all, 650],
    ["left edge dragged right narrows", at(100, 1460), at(150, 1410), 1386, all, 500],
    ["right edge (x unchanged) does nothing", at(100, 1360), at(100, 1460), 1436, all, null],
    ["a window move does nothing", at(100, 1360), at(200, 1360), 1336, all, null],
    ["maximised does nothing", at(200, 1360, true), at(0, 1920), 1896, all, null],
    ["communication hidden does nothing", at(200, 1360), at(100, 1460), 1436, { ...all, communication: false }, null],
    // limit: W − (300 + 22) − 300
    ["limited so the communication pane keeps 300", at(900, 1360), at(100, 2160), 1336, all, 714],
    ["not below 360", at(100, 1460), at(400, 1160), 1136, all, 360],
    ["settings hidden: W − 6 − 300", at(300, 1360), at(100, 1560), 1100, { ...all, settings: false }, 750],
  ])("%s", (_name, prev, cur, W, panels, expected) => {
    expect(edgeResizedUpgradeWidth(prev, cur, W, panels as typeof all, widths)).toBe(expected);
  });

});

describe("fitted widths", () => {
  it.each([
    // W, stored, shown
    [1336, widths, widths],
    [1100, widths, { settings: 300, devices: 478 }], // room 1078 − 300 − 300
    [890, widths, { settings: 288, devices: 280 }], // room 868: the upgrade pane to 280 first, then the settings
    [600, widths, { settings: 220, devices: 280 }], // no narrower than the compact widths
    [1336, { settings: 300, devices: 360 }, { settings: 300, devices: 360 }], // a narrow stored width stays narrow
  ])("in W %d the stored widths %j show as %j", (W, stored, shown) => {
    expect(fittedWidths(W, all, stored)).toEqual(shown);
  });

  it("leaves the stored widths alone, so a window that grows again shows them", () => {
    const stored = { settings: 300, devices: 550 };
    expect(columnLayout(768, all, stored).columns[2]).toBe("280px");
    expect(stored).toEqual({ settings: 300, devices: 550 });
    expect(columnLayout(1336, all, stored).columns[2]).toBe("550px");
  });
});

describe("saved widths", () => {
  it.each([
    [undefined, { settings: 300, devices: 550 }],
    [{ settings: 200, devices: 100 }, { settings: 260, devices: 360 }],
    [{ settings: 420.5, devices: "700" }, { settings: 420.5, devices: 550 }],
    [{ settings: Infinity, devices: 800 }, { settings: 300, devices: 800 }],
  ])("%j", (value, expected) => {
    expect(savedWidths(value)).toEqual(expected);
  });
});

describe("port list", () => {
  const ports = [
    { Name: "COM1", Description: "通信端口" },
    { Name: "COM3", Description: "" },
  ];
  it.each([
    ["no port", [], "", [["", "未检测到串口"]]],
    ["ports with and without description", ports, "COM3", [["COM1", "COM1  通信端口"], ["COM3", "COM3"]]],
    ["saved port absent", ports, "COM7", [["COM1", "COM1  通信端口"], ["COM3", "COM3"], ["COM7", "COM7（未连接）"]]],
    ["saved port absent and no port", [], "/dev/pts/4", [["", "未检测到串口"], ["/dev/pts/4", "/dev/pts/4（未连接）"]]],
    ["unlisted port that the open link uses", [], "/dev/pts/4", [["", "未检测到串口"], ["/dev/pts/4", "/dev/pts/4（已连接）"]], "/dev/pts/4"],
    ["unlisted port while another is connected", ports, "COM7", [["COM1", "COM1  通信端口"], ["COM3", "COM3"], ["COM7", "COM7（未连接）"]], "COM1"],
  ])("%s", (_name, list, preferred, expected, connected = "") => {
    expect(portOptions(list, preferred, connected).map((o) => [o.value, o.label])).toEqual(expected);
  });
});
