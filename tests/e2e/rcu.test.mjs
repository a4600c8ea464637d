// The RCU host workspace against the real backend in serve mode and rcu-sim's UDP hosts on a
// private loopback address: opening the network, the host list, the information tab, reading
// devices and details, the refused host switch during a task, and the communication pane's
// window of 500 lines. Skips when rcu-sim is not built.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { describe, it } from "node:test";
import { loopbackAddress, pageSuite, simBinary, text, waitFor } from "./harness.mjs";

const kTimeout = { timeout: 90000 };
const skip = !simBinary || !existsSync(simBinary) ? "rcu-sim is not built" : false;

describe("RCU workspace", { skip }, () => {
  const suite = pageSuite();

  const hostRows = (page) => page.$$eval("#rcu-host-rows tr[data-host]", (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));

  /** Opens the network searching only `ip` and waits for `count` hosts. */
  async function openNetwork(page, ip, count) {
    await page.click(".rcu-advanced > summary");
    await page.fill("#rcu-search-ip", ip);
    await page.click("#rcu-connect");
    await waitFor(async () => (await text(page, "#rcu-status")) === "网络已打开", "the network pill", 10000);
    assert.equal(await text(page, "#rcu-connect"), "关闭网络");
    assert.equal(await page.locator("#rcu-search-ip").isDisabled(), true);
    await waitFor(async () => (await hostRows(page)).length === count, `${count} hosts listed`, 15000);
  }

  it("lists the simulated hosts, shows one's information, reads its devices and refuses a switch during a task", kTimeout, async () => {
    const ip = loopbackAddress();
    const hosts = await suite.sim("--hosts", `5@${ip}`);
    const { page, errors } = await suite.open(await suite.backend());
    assert.equal(await text(page, "#rcu-host-rows"), "打开网络后自动搜索 RCU 主机");
    assert.equal(await text(page, "#rcu-target"), "请选择 RCU 主机");
    await openNetwork(page, ip, 5);

    const rows = await hostRows(page);
    assert.deepEqual(rows.map((r) => r[5]), ["3341", "3342", "3343", "3344", "3345"]);
    assert.ok(rows.every((r) => r[0] === "● 在线" && r[2] === ip), JSON.stringify(rows));
    assert.equal(await text(page, "#rcu-host-count"), "5 台 · 在线 5 台");

    await page.click("#rcu-host-rows tr[data-host]:nth-child(3)");
    const room = rows[2][1];
    assert.equal(await text(page, "#rcu-target"), `当前主机：${room === "未提供" ? ip : room} / ${ip}`);
    const info = await page.$$eval("#rcu-info-fields .rcu-info-item", (items) => items.map((i) => [i.children[0].textContent, i.children[1].textContent]));
    assert.deepEqual(info.slice(0, 4).map((p) => p[0]), ["通信 IP", "MAC", "协议版本", "通信端口"]);
    assert.equal(info[0][1], ip);
    assert.equal(info[3][1], "3343");
    assert.equal(info.length, 26);

    // The filter narrows the list over the whole host record.
    await page.fill("#rcu-host-filter", ":3345");
    await waitFor(async () => (await hostRows(page)).length === 1, "one host kept by the filter");
    await page.fill("#rcu-host-filter", "");

    await page.click("#rcu-tabbutton-devices");
    assert.equal(await text(page, "#rcu-device-rows"), "点击“读取设备”获取当前 RCU 的下挂设备。");
    await page.click("#rcu-read-devices");
    await waitFor(async () => (await page.locator("#rcu-device-rows tr[data-device]").count()) === 12, "12 devices", 15000);
    await waitFor(async () => !(await page.locator("#rcu-stop").isVisible()), "the device read to end", 15000);
    assert.equal(await text(page, "#rcu-device-rows .rcu-group-row"), "未查询详情");

    await page.click("#rcu-details");
    await waitFor(
      async () => !(await page.$$eval("#rcu-device-rows .rcu-group-row", (r) => r.map((x) => x.textContent))).includes("未查询详情"),
      "every device's details",
      20000,
    );
    await page.click("#rcu-device-rows tr[data-device]");
    assert.match(await text(page, "#rcu-device-detail"), /"rs485_port": \d/);

    // A silent host keeps the next read running through its retries (4 × 500 ms at least):
    // another host may not be chosen meanwhile.
    assert.equal(await hosts.command(`host ${ip}:3343 fault silent=1`), "ok");
    await page.click("#rcu-read-devices");
    await waitFor(() => page.locator("#rcu-stop").isVisible(), "the task to run");
    assert.equal(await text(page, "#rcu-status"), "网络任务中");
    await page.click("#rcu-host-rows tr[data-host]:nth-child(1)");
    assert.equal(await text(page, "#banner"), "请先结束当前 RCU 网络任务再切换主机");
    assert.match(await text(page, "#rcu-target"), /\/ /);
    assert.equal(await page.locator("#rcu-host-rows tr.is-current td:nth-child(6)").textContent(), "3343");
    await page.click("#rcu-stop");
    await waitFor(async () => !(await page.locator("#rcu-stop").isVisible()), "the task to stop", 15000);
    await hosts.command(`host ${ip}:3343 fault clear`);

    await page.click("#rcu-connect");
    await waitFor(async () => (await text(page, "#rcu-status")) === "网络未打开", "the network to close", 10000);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("draws the newest 500 of many communication lines and pages back with the wheel", kTimeout, async () => {
    const { page, errors } = await suite.open(await suite.backend(), { hooks: true });
    await page.evaluate(() => {
      for (let i = 0; i < 1200; i++) window.TestPage.emit("rcu-log", { Kind: "info", Text: `line ${i}`, Time: "10:00:00.000" });
    });
    const drawn = () => page.$$eval("#rcu-wire .rcu-wire-row", (r) => [r.length, r[0]?.textContent, r.at(-1)?.textContent]);
    await waitFor(async () => (await drawn())[0] === 500, "500 lines drawn");
    assert.deepEqual(await drawn(), [500, "10:00:00.000 [INFO] line 700", "10:00:00.000 [INFO] line 1199"]);
    assert.match(await text(page, "#rcu-wire-retention"), /^0\.\d\/20 MB · 1200 条$/);

    await page.hover("#rcu-wire");
    await page.evaluate(() => (document.getElementById("rcu-wire").scrollTop = 0));
    await page.mouse.wheel(0, -200);
    await waitFor(async () => (await drawn())[1] === "10:00:00.000 [INFO] line 450", "the window 250 entries back");
    assert.equal(await text(page, "#rcu-pause"), "回到最新");
    // New lines while paused do not move the window.
    await page.evaluate(() => window.TestPage.emit("rcu-log", { Kind: "info", Text: "line 1200", Time: "10:00:00.000" }));
    await waitFor(async () => (await text(page, "#rcu-wire-retention")).endsWith("1201 条"), "the new line taken in");
    assert.equal((await drawn())[1], "10:00:00.000 [INFO] line 450");
    await page.click("#rcu-pause");
    await waitFor(async () => (await drawn())[2] === "10:00:00.000 [INFO] line 1200", "the newest line after 回到最新");

    await page.fill("#rcu-wire-filter", "line 11");
    await waitFor(async () => (await drawn())[0] === 111, "the filtered lines (11, 110–119, 1100–1199)");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("draws only the rows in view of a hotel-sized host list", kTimeout, async () => {
    const { page, errors } = await suite.open(await suite.backend(), { hooks: true });
    // 6,000 hosts at 1,200 addresses, received in reverse order.
    const ms = await page.evaluate(() => {
      const hosts = [];
      for (let i = 5999; i >= 0; i--) {
        const ip = `10.${Math.floor(i / 5 / 250)}.${Math.floor(i / 5) % 250}.1`;
        hosts.push({ ID: `h${i}`, IP: ip, MAC: `02:00:00:00:${i}`, Protocol: "AA55", Project: 0, Port: 3341 + (i % 5), Online: true, Missed: 0, Info: { 房号: String(1000 + i) } });
      }
      // The second list is timed: the first one also warms up the code.
      window.TestPage.emit("rcu-hosts", hosts.slice(1));
      const t0 = performance.now();
      window.TestPage.emit("rcu-hosts", hosts);
      return performance.now() - t0;
    });
    const rows = () => page.$$eval("#rcu-host-rows tr[data-host]", (r) => r.map((x) => x.cells[1].textContent));
    const first = await rows();
    assert.ok(first.length > 0 && first.length < 200, `${first.length} rows drawn`);
    assert.deepEqual(first.slice(0, 2), ["1000", "1001"]);
    assert.equal(await text(page, "#rcu-host-count"), "6000 台 · 在线 6000 台");
    await page.$eval(".rcu-host-wrap", (w) => (w.scrollTop = w.scrollHeight));
    await waitFor(async () => (await rows()).at(-1) === "6999", "the last host drawn at the end");
    assert.ok((await rows()).length < 200);
    await page.fill("#rcu-host-filter", "02:00:00:00:4321");
    await waitFor(async () => (await rows()).join() === "5321", "the host found by its MAC");
    console.log(`# 6,000 hosts taken and drawn in ${ms.toFixed(0)} ms`);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
