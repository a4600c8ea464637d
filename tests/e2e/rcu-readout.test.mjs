// The RCU workspace's read-out and upgrade tabs against the real backend in serve mode and
// rcu-sim's UDP host on a private loopback address: a log read with filters, paging and a
// record's detail; the history dialog reopening the saved read; an SRAM read paged through; a
// host firmware upgrade to success and one that ends in "warning" because the host never
// reports (its report window shortened through the test hook). Each end state is also kept as a
// screenshot in $E2E_SHOTS (when set). Skips when rcu-sim is not built.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { loopbackAddress, pageSuite, simBinary, text, waitFor } from "./harness.mjs";

const kTimeout = { timeout: 120000 };
const skip = !simBinary || !existsSync(simBinary) ? "rcu-sim is not built" : false;

async function screenshot(page, name) {
  const dir = process.env.E2E_SHOTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `${name}.png`) });
}

describe("RCU read-out and upgrade", { skip }, () => {
  const suite = pageSuite();

  const rows = (page) => page.$$eval("#rcu-record-rows tr:not([hidden])", (rs) => rs.map((r) => [...r.cells].map((c) => c.textContent)));

  /** Opens the network searching only `ip` and waits for its host; the first host is selected. */
  async function openNetwork(page, ip) {
    await page.click(".rcu-advanced > summary");
    await page.fill("#rcu-search-ip", ip);
    await page.click("#rcu-connect");
    await waitFor(async () => (await page.locator("#rcu-host-rows tr[data-host]").count()) === 1, "the simulated host", 15000);
    await waitFor(async () => (await text(page, "#rcu-target")).includes(ip), "the host selected");
  }

  /** Sets a number or text field as a user does: typed, then left (its change event). */
  async function setField(page, sel, value) {
    await page.fill(sel, value);
    await page.locator(sel).dispatchEvent("change");
  }

  it("reads a log, filters, pages, opens a record and reopens the saved read from the history", kTimeout, async () => {
    const ip = loopbackAddress();
    await suite.sim("--hosts", `1@${ip}`);
    const { page, errors } = await suite.open(await suite.backend());
    await openNetwork(page, ip);
    await page.click("#rcu-tabbutton-log");
    assert.equal(await text(page, "#rcu-record-detail"), "选择记录查看解析字段和原始载荷。");
    assert.equal(await page.locator("#rcu-auto-save").isChecked(), true);
    await setField(page, "#rcu-log-kb", "16");
    await page.click("#rcu-read-log");
    await waitFor(async () => / · 完整完成$/.test(await text(page, "#rcu-sessions .session-chip-label")), "the read to end", 30000);
    assert.equal(await text(page, "#rcu-progress-label"), "16,384 / 16,384 B");

    const line = await text(page, "#rcu-record-count");
    const total = Number(/^1–150 \/ (\d+) 条$/.exec(line)?.[1]);
    assert.ok(total > 150, line);
    assert.equal((await rows(page)).length, 150);
    assert.equal(await page.locator("#rcu-record-prev").isDisabled(), true);
    await page.click("#rcu-record-next");
    assert.equal(await text(page, "#rcu-record-count"), `151–${Math.min(300, total)} / ${total} 条`);
    await page.locator("#rcu-record-rows tr:not([hidden])").first().click();
    const detail = await text(page, "#rcu-record-detail");
    assert.match(detail, /\n\n原始载荷 HEX \/ ASCII\n0000  [0-9A-F]{2}/);
    assert.match(detail, /\n偏移 \d+ \/ 帧长 \d+/);

    // The type filter keeps one type and offers only its sub-events.
    await page.selectOption("#rcu-log-type", "4");
    assert.ok((await rows(page)).every((r) => r[2] === "设备在线状态记录"));
    assert.match(await text(page, "#rcu-record-count"), /^1–\d+ \/ \d+ 条$/);
    await page.selectOption("#rcu-log-type", "");
    // A search inside the payload hex of one record finds it.
    const raw = JSON.parse(detail.slice(0, detail.indexOf("\n\n"))).raw;
    assert.ok(raw, detail);
    await page.fill("#rcu-log-filter", raw.toLowerCase());
    const found = Number(/ \/ (\d+) 条$/.exec(await text(page, "#rcu-record-count"))[1]);
    assert.ok(found >= 1 && found < total, `${found} of ${total} for ${raw}`);
    await page.fill("#rcu-log-filter", "");
    assert.equal(await text(page, "#rcu-record-count"), `1–150 / ${total} 条`);

    // The timeline shows the session's records and filters the list to a picked hour.
    assert.match(await text(page, ".timeline-caption"), /条/);
    const plot = await page.locator(".timeline-plot").boundingBox();
    await page.mouse.click(plot.x + 3, plot.y + plot.height / 2);
    assert.notEqual(await text(page, "#rcu-log-range"), "");
    assert.match(await text(page, "#rcu-record-count"), /^\d+–\d+ \/ \d+ 条$/);
    await page.click("#rcu-log-range-clear");
    assert.equal(await text(page, "#rcu-record-count"), `1–150 / ${total} 条`);
    await screenshot(page, "rcu-log-read");

    // The read was saved: the history lists it alone (no merge button) and reopens it.
    await page.click("#rcu-history");
    await page.locator("#rcu-history-dialog:not([hidden])").waitFor();
    const files = await page.$$eval("#rcu-history-files button", (bs) => bs.map((b) => b.textContent));
    assert.equal(files.length, 1, JSON.stringify(files));
    assert.match(files[0], /^[0-9A-F]{12}_.+\.dat · 16,384 B$/);
    await screenshot(page, "rcu-history-dialog");
    await page.click("#rcu-history-files button");
    await page.locator("#rcu-history-dialog").waitFor({ state: "hidden" });
    const chips = await page.$$eval("#rcu-sessions .session-chip-label", (bs) => bs.map((b) => b.textContent));
    assert.equal(chips.length, 2);
    assert.match(chips[1], /\.dat · 已导入$/);
    assert.equal(await page.locator("#rcu-sessions .session-chip.is-current .session-chip-label").textContent(), chips[1]);
    assert.equal(await text(page, "#rcu-record-count"), `1–150 / ${total} 条`);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("reads SRAM and pages through it", kTimeout, async () => {
    const ip = loopbackAddress();
    await suite.sim("--hosts", `1@${ip}`);
    const { page, errors } = await suite.open(await suite.backend());
    await openNetwork(page, ip);
    await page.click("#rcu-tabbutton-sram");
    await setField(page, "#rcu-sram-address", "20000000");
    await setField(page, "#rcu-sram-length", "10000");
    await page.click("#rcu-read-sram");
    await waitFor(async () => (await text(page, "#rcu-raw")).startsWith("20000000  "), "the first page", 30000);
    assert.match(await page.locator("#rcu-sram-session option:checked").textContent(), / · 完整完成$/);
    assert.equal(await text(page, "#rcu-raw-page"), "0–4096 / 10000 B");
    await page.click("#rcu-raw-next");
    await waitFor(async () => (await text(page, "#rcu-raw")).startsWith("20001000  "), "the second page");
    assert.equal(await text(page, "#rcu-raw-page"), "4096–8192 / 10000 B");
    await page.click("#rcu-raw-next");
    await waitFor(async () => (await text(page, "#rcu-raw")).startsWith("20002000  "), "the last page");
    assert.equal(await page.locator("#rcu-raw-next").isDisabled(), true);
    await screenshot(page, "rcu-sram");
    await page.click("#rcu-drop-sram");
    await waitFor(async () => (await text(page, "#rcu-raw")) === "无读取结果，已保存文件保留。", "the closed result");
    assert.equal(await page.locator("#rcu-save-sram").isDisabled(), true);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("upgrades a host to success, then ends in a warning when the host never reports", kTimeout, async () => {
    const ip = loopbackAddress();
    const hosts = await suite.sim("--hosts", `1@${ip}`, "--tftp-port", "0");
    assert.ok(hosts.tftp, "rcu-sim serves TFTP");
    const tftpPort = Number(hosts.tftp.split(":").pop());
    const b = await suite.backend();
    const firmware = join(b.dir, "rcu_app.bin");
    writeFileSync(firmware, Buffer.alloc(20000, 0x5a));
    const { page, errors } = await suite.open(b, { hooks: true });
    await page.evaluate((port) => window.TestPage.app.TestRCUUpgrade(port, 20000), tftpPort);
    await openNetwork(page, ip);
    await page.click("#rcu-tabbutton-upgrade");
    assert.match(await text(page, "#rcu-upgrade-target"), new RegExp(`^目标：${ip.replaceAll(".", "\\.")} · MAC `));
    assert.equal(await page.locator("#rcu-upgrade-start").isDisabled(), true);
    await page.evaluate((path) => window.TestPage.app.TestQueueDialog(path), firmware);
    await page.click("#rcu-upgrade-choose");
    await waitFor(async () => (await text(page, "#rcu-upgrade-file-summary")) === "固件升级：rcu_app.bin · 20,000 字节", "the chosen file");
    assert.equal(await text(page, "#rcu-upgrade-status"), "固件已选择，请核对目标主机及文件适用型号。");

    const markers = () => page.$$eval("#rcu-upgrade-steps .step-marker", (ms) => ms.map((m) => m.textContent).join(""));
    const labels = () => page.$$eval("#rcu-upgrade-steps .step-label", (ls) => ls.map((l) => l.textContent));
    async function upgrade() {
      await page.click("#rcu-upgrade-start");
      await page.locator("#confirm-dialog:not([hidden])").waitFor();
      assert.equal(await text(page, "#confirm-title"), "升级 RCU 主机自身固件？");
      await page.click("#confirm-ok");
    }

    await upgrade();
    await waitFor(async () => (await markers()) === "✓✓✓✓✓✓", "the upgrade to succeed", 30000);
    assert.deepEqual(await labels(), ["已完成", "已完成", "已完成", "主机运行已确认", "已完成", "已完成"]);
    assert.match(await text(page, "#rcu-upgrade-status"), /^升级成功，已收到新固件运行成功上报，APP 版本：/);
    assert.match(await text(page, "#rcu-upgrade-timing"), /^总耗时 \d+\.\d 秒 · 文件传输 \d+\.\d 秒 · 校验写入 \d+\.\d 秒 · 等待确认 \d+\.\d 秒$/);
    assert.equal(await text(page, "#rcu-upgrade-phase"), "升级结果");
    assert.equal(await page.locator("#rcu-upgrade-search").isVisible(), false);
    await screenshot(page, "rcu-upgrade-success");

    // The host now restarts without reporting; the window is 1.5 s.
    assert.equal(await hosts.command(`host ${ip}:3341 upgrade noreport=1`), "ok");
    await page.evaluate((port) => window.TestPage.app.TestRCUUpgrade(port, 1500), tftpPort);
    await waitFor(async () => !(await page.locator("#rcu-upgrade-start").isDisabled()), "the upgrade to be ready again", 15000);
    await upgrade();
    await waitFor(async () => (await markers()).endsWith("!!"), "the run to end in a warning", 30000);
    assert.equal(await markers(), "✓✓✓✓!!");
    const ended = await labels();
    assert.deepEqual(ended.slice(4), ["未收到成功上报", "运行状态待确认"]);
    assert.equal(await page.locator("#rcu-upgrade-steps li[aria-current='step'] .step-name").textContent(), "升级结果");
    assert.equal(await page.locator("#rcu-upgrade-search").isVisible(), true);
    assert.match(await text(page, "#rcu-upgrade-status"), /等待升级成功上报超时/);
    await screenshot(page, "rcu-upgrade-warning");
    await page.click("#rcu-upgrade-search");
    assert.deepEqual(errors, []);
    await page.close();
  });
});
