// The serial RCU host panel against the real backend in serve mode and rcu-sim's RCU host on a
// pseudo-terminal: models read and written with read-back, the MAC, debug categories echoed,
// a field group read and written, a raw write in the credential range whose value is never
// shown, and device control from the serial panel. Skips when rcu-sim is not built.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { describe, it } from "node:test";
import { pageSuite, simBinary, text, waitFor } from "./harness.mjs";

const kTimeout = { timeout: 120000 };
const kHost = "address=0x10,kind=0x1A,area=app,boot=3,app=12,guid=0011AABB,name=RCU";
const skip = !simBinary || !existsSync(simBinary) ? "rcu-sim is not built" : false;

describe("serial RCU host panel", { skip }, () => {
  const suite = pageSuite();

  const button = (page, label) => page.locator("#serial-host-panel button", { hasText: label });
  const status = (page, want, what) => waitFor(async () => (await text(page, "#serial-host-status")) === want, what, 15000);
  const logText = (page) => page.$$eval("#logs .log-row", (rows) => rows.map((r) => r.textContent).join("\n"));

  it("maintains the host over the serial port", kTimeout, async () => {
    const bus = await suite.sim("--device", kHost, "--serial-host");
    const backend = await suite.backend({ network: { workspace: "burning" }, values: { Port: bus.bus } });
    const { page, errors } = await suite.open(backend);
    assert.equal(await text(page, "#serial-device-target"), "点击设备行查看操作");
    await page.click("#connect");
    await waitFor(async () => (await text(page, "#status")) === "串口已连接", "the link", 10000);
    await page.click("button[data-task='search']");
    await waitFor(async () => (await page.locator("#rows tr[data-key]").count()) > 0, "the host found", 20000);
    await page.click("button[data-task='search']");
    await waitFor(async () => (await text(page, "#taskstate")) === "任务已停止", "the search stopped", 20000);
    await page.click("#rows tr[data-key] td:nth-child(4)");
    assert.equal(await text(page, "#serial-device-target"), `RCU · 列表地址 0x10 · APP · 串口直连 ${bus.bus}`);

    // Models: read, then change the board only and read it back.
    await button(page, "读取主机信息").click();
    await status(page, "读取完成", "the models read");
    await button(page, "编辑型号").click();
    await page.locator(".host-model-form input").nth(1).fill("BOARD-E2E");
    await button(page, "写入并回读").click();
    await page.locator("#confirm-dialog:not([hidden])").waitFor();
    assert.match(await text(page, "#confirm-text"), /^目标为 \S+ 直连的单台 RCU。主板 .* → BOARD-E2E$/);
    await page.click("#confirm-ok");
    await status(page, "写入完成，回读一致", "the models written");
    assert.equal(await page.locator(".host-facts dd").nth(1).textContent(), "BOARD-E2E");
    assert.equal(await page.locator(".host-model-form").isHidden(), true);
    await button(page, "读取 MAC").click();
    await status(page, "读取完成", "the MAC read");
    assert.match(await page.locator(".host-facts dd").nth(2).textContent(), /^34:D0(:[0-9A-F]{2}){4}$/);

    // Debug output: 系统 and 设备 (mask 5) echoed as two categories.
    await page.click("#serial-host-tab-debug");
    await page.click(".host-debug-categories > summary");
    await page.check("input[data-category='system']");
    await page.check("input[data-category='device']");
    await button(page, "应用类别").click();
    await waitFor(async () => (await text(page, "#serial-host-debug-state")) === "已确认 2 类开启", "the echoed mask", 15000);

    // A field group read and written with its confirmation.
    await page.click("#serial-host-tab-registers");
    await page.selectOption("#serial-register-group", "房间与版本");
    await page.click("#serial-register-read");
    await status(page, "读取完成", "the group read");
    const room = page.locator("#serial-register-rows [data-field='room'] input.register-text");
    await room.fill("4321");
    await page.check("#serial-register-rows [data-field='room'] input[data-tick]");
    await page.click("#serial-register-write");
    await page.locator("#confirm-dialog:not([hidden])").waitFor();
    assert.equal(await text(page, "#confirm-title"), "确认写入 1 项寄存器字段？");
    assert.equal(await text(page, "#confirm-text"), `${bus.bus} 直连的 RCU。修改字段：房号 ID`);
    await page.click("#confirm-ok");
    await status(page, "写入完成，回读一致", "the field written");
    assert.equal(await room.inputValue(), "4321");

    // Raw: a credential word is written without its value appearing anywhere.
    await page.selectOption("#serial-register-group", "@raw");
    await page.fill("#serial-register-offsets", "0x021C");
    await page.fill("#serial-register-value", "5EC2E7AB");
    await page.click("#serial-register-raw-write");
    await page.locator("#confirm-dialog:not([hidden])").waitFor();
    assert.equal(await text(page, "#confirm-text"), `${bus.bus} 直连的 RCU，偏移 0x021C。写入后将自动回读。`);
    await page.click("#confirm-ok");
    assert.equal(await page.locator("#serial-register-value").inputValue(), "");
    await status(page, "写入完成，回读一致", "the raw write");
    await page.check("#log-tx");
    await page.check("#log-rx");
    assert.ok(!/5EC2E7AB|AB E7 C2 5E/i.test(await logText(page)), "the credential value stays out of the log");
    await page.fill("#serial-register-offsets", "1 2 3 4 5 6 7 8 9 a b");
    await page.click("#serial-register-raw-read");
    assert.equal(await text(page, "#banner"), "请输入 1～10 个十六进制寄存器偏移，范围 0000～0FFC");

    // Device control over the serial line.
    await page.click("#serial-host-tab-controls");
    assert.equal(await text(page, "#serial-device-control .control-target"), `串口直连 · ${bus.bus} · 主机本地设备`);
    const relay = page.locator("#serial-device-control button[data-toggle='3']");
    await relay.click();
    await waitFor(async () => (await relay.textContent()) === "03已发：开", "the relay sent", 15000);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
