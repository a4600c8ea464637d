// The RCU workspace's registers and controls tabs against the real backend in serve mode and
// rcu-sim hosts on a private loopback address: a field group read, edited, written with its
// confirmation and checked in the simulator's registers; a raw read and a raw write in the
// credential range whose value never appears; relay toggles through a send the host takes and
// one that fails. Skips when rcu-sim is not built.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { describe, it } from "node:test";
import { loopbackAddress, pageSuite, simBinary, text, waitFor } from "./harness.mjs";

const kTimeout = { timeout: 90000 };
const skip = !simBinary || !existsSync(simBinary) ? "rcu-sim is not built" : false;

describe("RCU workspace panels", { skip }, () => {
  const suite = pageSuite();

  async function setup(...hostArgs) {
    const ip = loopbackAddress();
    const sim = await suite.sim(...hostArgs.flatMap((spec) => ["--host", spec.replaceAll("IP", ip)]));
    const backend = await suite.backend();
    const { page, errors } = await suite.open(backend);
    await page.click(".rcu-advanced > summary");
    await page.fill("#rcu-search-ip", ip);
    await page.click("#rcu-connect");
    await waitFor(async () => (await page.locator("#rcu-host-rows tr[data-host]").count()) === hostArgs.length, "the hosts listed", 15000);
    return { ip, sim, page, errors };
  }

  const idle = (page) => waitFor(async () => !(await page.locator("#rcu-stop").isVisible()), "the task to end", 15000);
  /** Answers the open confirmation; resolves with its text. */
  async function answer(page, yes) {
    await page.locator("#confirm-dialog:not([hidden])").waitFor();
    const question = `${await text(page, "#confirm-title")}\n${await text(page, "#confirm-text")}`;
    await page.click(yes ? "#confirm-ok" : "#confirm-cancel");
    return question;
  }

  it("reads a field group, writes an edit after confirming it and reads raw registers", kTimeout, async () => {
    const { ip, sim, page, errors } = await setup("address=IP:3341,mac=34:D0:00:00:00:01,room=808");
    await page.click("#rcu-host-rows tr[data-host]");
    await page.click("#rcu-tabbutton-registers");
    assert.equal(await text(page, "#rcu-register-status"), "请先读取所选主机的寄存器。");

    await page.selectOption("#rcu-register-group", "房间与版本");
    await page.click("#rcu-register-read");
    await waitFor(async () => (await text(page, "#rcu-register-status")) === "读取完成", "the group read", 15000);
    await idle(page);
    const room = page.locator("#rcu-register-rows [data-field='room'] input.register-text");
    assert.equal(await room.inputValue(), "808");

    await room.fill("909");
    assert.equal(await page.locator("#rcu-register-rows [data-field='room']").getAttribute("class"), "register-row is-pending");
    assert.equal(await page.locator("#rcu-register-write").isDisabled(), true, "nothing ticked yet");
    await page.check("#rcu-register-rows [data-field='room'] input[data-tick]");
    assert.equal(await text(page, "#rcu-register-write"), "写入已选修改（1）");
    await page.click("#rcu-register-write");
    assert.equal(
      await answer(page, true),
      `写入所选 RCU 的配置？\n${ip} / 34:D0:00:00:00:01，共 1 项修改。写入后将回读核对，修改网络参数可能中断连接。`,
    );
    await waitFor(async () => (await text(page, "#rcu-register-status")) === "写入完成，回读一致", "the write", 15000);
    await idle(page);
    assert.equal(await page.locator("#rcu-register-rows [data-field='room']").getAttribute("class"), "register-row");
    assert.equal(await sim.command(`host ${ip}:3341 registers 0x44`), "ok 0x0044=0x0000038D");

    // Raw view: two words read; a write into the credential range keeps its value out of sight.
    await page.selectOption("#rcu-register-group", "@raw");
    await page.fill("#rcu-register-offsets", "0044，0048");
    await page.click("#rcu-register-raw-read");
    await waitFor(async () => (await page.locator("#rcu-register-raw-rows tr").count()) === 2, "two raw rows", 15000);
    await idle(page);
    assert.deepEqual(await page.$$eval("#rcu-register-raw-rows tr:first-child td", (c) => c.map((x) => x.textContent)), ["0x0044", "0x0000038D", "8D 03 00 00"]);

    await page.fill("#rcu-register-offsets", "021C");
    await page.fill("#rcu-register-value", "C0FFEE11");
    await page.click("#rcu-register-raw-write");
    const question = await answer(page, true);
    assert.equal(question, `写入主机寄存器？\n${ip} / 34:D0:00:00:00:01，偏移 0x021C。写入后自动回读核对。`);
    assert.equal(await page.locator("#rcu-register-value").inputValue(), "");
    await waitFor(async () => (await text(page, "#rcu-register-status")) === "写入完成，回读一致", "the raw write", 15000);
    assert.equal(await sim.command(`host ${ip}:3341 registers 0x21C`), "ok 0x021C=0xC0FFEE11");
    const wire = await text(page, "#rcu-wire");
    assert.ok(!/C0FFEE11|11 EE FF C0/i.test(wire), "the credential value stays out of the communication pane");

    // Bad input is refused beside the field, before anything is sent.
    await page.fill("#rcu-register-offsets", "0000 1000");
    await page.click("#rcu-register-raw-read");
    assert.equal(await text(page, "#banner"), "请输入 1～35 个十六进制偏移，范围 0000～0FFC");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("toggles a relay through a send the host takes, and one that fails, per host", kTimeout, async () => {
    const { ip, sim, page, errors } = await setup("address=IP:3341,mac=34:D0:00:00:00:02", "address=IP:3342,info=40");
    await page.click("#rcu-tabbutton-controls");
    const rows = page.locator("#rcu-host-rows tr[data-host]");
    const toggle = page.locator("#rcu-device-control button[data-toggle='1']");

    await rows.filter({ hasText: "34:D0:00:00:00:02" }).click();
    assert.match(await text(page, "#rcu-device-control .control-target"), new RegExp(`^UDP 网络 · ${ip.replaceAll(".", "\\.")} · MAC 34:D0:00:00:00:02 · 主机本地设备$`));
    assert.equal(await toggle.textContent(), "01未操作");
    await toggle.click();
    await waitFor(async () => (await toggle.textContent()) === "01已发：开", "the confirmed send", 15000);
    await idle(page);
    assert.equal(await toggle.getAttribute("aria-pressed"), "true");
    assert.equal(await sim.command(`host ${ip}:3341 state`, 2), "ok\nrelays 100000000000000000000000");

    // The host without a MAC in its search answer cannot be addressed: the send stays unconfirmed.
    await rows.filter({ hasText: "3342" }).click();
    assert.equal(await toggle.textContent(), "01未操作", "each host keeps its own outputs");
    await toggle.click();
    await waitFor(async () => (await toggle.textContent()) === "01开 · 未确认", "the failed send", 15000);
    await idle(page);
    assert.equal(await toggle.getAttribute("title"), "上次请求结果未确认，点击重试开启");

    await rows.filter({ hasText: "34:D0:00:00:00:02" }).click();
    assert.equal(await toggle.textContent(), "01已发：开");
    assert.deepEqual(errors, []);
    await page.close();
  });
});
