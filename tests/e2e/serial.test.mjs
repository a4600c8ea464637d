// The serial tool workspace against the real backend in serve mode and rcu-sim's bus devices
// behind a pseudo-terminal: connect, search and stop it with its own button, tick, upgrade to
// "升级完成", raw send, receive-to-file, the profile editor, device text between protocol
// replies, the panes. Skips when rcu-sim is not built.
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { pageSuite, readSettings, simBinary, startTextDevice, text, waitFor } from "./harness.mjs";

const kTimeout = { timeout: 90000 };
const kDevice = "address=0x10,kind=0x1A,area=app,boot=3,app=7,guid=0011AABB,name=Relay";
const skip = !simBinary || !existsSync(simBinary) ? "rcu-sim is not built" : false;

describe("serial workspace", { skip }, () => {
  const suite = pageSuite();

  /** A backend whose stored settings show the serial workspace with `values`. */
  async function backendWith(values = {}, extra = {}) {
    const backend = await suite.backend({ network: { workspace: "burning" }, values, ...extra });
    return { dir: backend.dir, backend };
  }

  /** Texts of the log rows now drawn, as "TAG text". */
  const logRows = (page) =>
    page.$$eval("#logs .log-row", (rows) => rows.map((r) => `${r.children[1].textContent} ${r.children[2].textContent}`));
  const waitRow = (page, probe, what, ms) => waitFor(async () => (await logRows(page)).find(probe), what, ms);

  async function connect(page) {
    await page.click("#connect");
    await waitFor(async () => (await text(page, "#status")) === "串口已连接", "the link pill", 10000);
    assert.equal(await text(page, "#connect"), "关闭连接");
  }

  it("keeps the saved port, connects to the simulator, sends raw hex and records to a chosen file", kTimeout, async () => {
    const bus = await suite.sim("--device", kDevice);
    const { dir, backend } = await backendWith({ Port: bus.bus });
    const { page, errors } = await suite.open(backend, { hooks: true });
    const selected = await page.$eval("#Port", (s) => s.selectedOptions[0].textContent);
    assert.ok(selected === bus.bus || selected === `${bus.bus}（未连接）`, selected);
    assert.equal(await page.locator("#send").isDisabled(), true);
    await waitRow(page, (r) => r.startsWith("INFO 完整会话日志："), "the session journal line");

    await connect(page);
    await page.check("#log-tx");
    await page.fill("#raw", "0x01,0x0A;ff");
    await page.press("#raw", "Enter");
    await waitRow(page, (r) => r === "TX HEX 01 0A FF", "the raw bytes sent");
    assert.ok((await logRows(page)).includes("INFO 自定义 HEX 发送请求"));
    assert.equal(await page.inputValue("#raw"), "0x01,0x0A;ff", "the text stays in the field");

    await page.fill("#raw", "1 2 3");
    await page.click("#send");
    await waitRow(page, (r) => r.startsWith("ERR 自定义发送未完成："), "the refused send");
    assert.equal(await text(page, "#banner"), "请输入完整的十六进制字节，例如 01 0A FF");
    assert.equal(await text(page, "#send"), "发送");

    // A cancelled dialog leaves the box unticked.
    await page.evaluate(() => window.TestPage.app.TestQueueDialog(""));
    await page.check("#receive-file", { force: true }).catch(() => {});
    await waitFor(async () => !(await page.locator("#receive-file").isDisabled()), "the box enabled again");
    assert.equal(await page.isChecked("#receive-file"), false);
    assert.equal(await text(page, "#receive-file-path"), "未启用保存");

    // A chosen file records what the device sends back (the search replies below).
    const file = join(dir, "received.bin");
    await page.evaluate((p) => window.TestPage.app.TestQueueDialog(p), file);
    await page.check("#receive-file");
    await waitFor(async () => (await text(page, "#receive-file-path")) === file, "the recording path");
    assert.equal(await page.isChecked("#receive-file"), true);
    await page.click("button[data-task='search']");
    await waitFor(async () => (await page.locator("#rows tr[data-key]").count()) > 0, "a found device", 20000);
    await page.click("button[data-task='search']");
    await waitFor(async () => (await text(page, "#taskstate")) === "任务已停止", "the stopped search", 20000);
    await page.uncheck("#receive-file");
    await waitFor(async () => (await text(page, "#receive-file-path")) === "未启用保存", "recording off");
    assert.ok(readFileSync(file).length > 0, "received bytes were recorded");

    await page.click("#connect");
    await waitFor(async () => (await text(page, "#status")) === "未连接", "the link closed");
    assert.equal(readSettings(dir).values.Port, bus.bus);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("searches, stops the search with its own button, ticks and upgrades to 升级完成", kTimeout, async () => {
    const bus = await suite.sim("--device", kDevice);
    const { dir, backend } = await backendWith({ Port: bus.bus });
    const firmware = join(dir, "relay.bin");
    const image = Buffer.alloc(3000);
    for (let i = 0; i < image.length; i++) image[i] = (i * 7 + 3) & 0xff;
    writeFileSync(firmware, image);
    const { page, errors } = await suite.open(backend, { hooks: true });
    await connect(page);

    const search = page.locator("button[data-task='search']");
    await search.click();
    await waitFor(async () => (await search.textContent()) === "停止任务", "the search button as its stop");
    assert.equal(await search.getAttribute("aria-label"), "停止当前搜索任务");
    assert.equal(await page.locator("#stop").isVisible(), false, "the footer stop is hidden during a search");
    const row = page.locator("#rows tr[data-key='16/26/0011AABB']");
    await row.waitFor({ timeout: 20000 });
    assert.deepEqual(
      await row.locator("td").evaluateAll((cells) => cells.slice(1).map((c) => c.textContent)),
      ["0x10", "0x1A", "Relay", "APP", "3", "7", "0011AABB", "—"],
    );
    // The stop may end the task within a frame: record what the button showed on the way.
    await search.evaluate((b) => {
      window.__searchButton = [];
      new MutationObserver(() => window.__searchButton.push(`${b.textContent}|${b.disabled}`)).observe(b, {
        childList: true,
        attributes: true,
        characterData: true,
        subtree: true,
      });
    });
    await search.click();
    await waitFor(async () => (await text(page, "#taskstate")) === "任务已停止", "the stopped search", 20000);
    const shown = await page.evaluate(() => [...new Set(window.__searchButton)]);
    assert.ok(shown.includes("正在停止…|true"), shown.join(", "));
    assert.equal(shown.at(-1), "搜索设备|false");

    // Ticking applies the device type's profile (type 26: 1024 / 4096 by default).
    await row.locator("input[type='checkbox']").check();
    assert.equal(await text(page, "#selection"), "已发现 1 台 · 已勾选 1 台用于升级");
    assert.equal(await page.inputValue("#DataLength"), "1024");
    assert.equal(await page.inputValue("#BlockLength"), "4096");
    assert.equal(await page.locator("button[data-task='upgrade']").isDisabled(), true, "no file yet");

    await page.evaluate((p) => window.TestPage.app.TestQueueDialog(p), firmware);
    await page.click("#open-file");
    await waitFor(async () => (await text(page, "#fw-size")) === "3,000 B", "the preview");
    assert.equal(await text(page, "#filename"), "relay.bin");
    assert.equal(await text(page, "#fw-version"), "bin文件无版本信息！");
    assert.equal(await text(page, "#fw-range"), "0x0 – 0xBB8");
    assert.equal(await page.locator("#BinStart").isDisabled(), false);

    // Boot 3 is above the BIN image's LegacyVersion 0: the upgrade asks first.
    await page.click("button[data-task='upgrade']");
    await page.locator("#confirm-dialog").waitFor();
    assert.equal(await text(page, "#confirm-title"), "确认升级所选设备？");
    await page.click("#confirm-ok");
    await waitFor(async () => (await text(page, "#taskstate")) === "任务完成", "the finished upgrade", 60000);
    assert.equal(await row.locator("td").nth(8).locator(".status-text").textContent(), "升级完成");
    assert.equal(await row.locator("progress").evaluate((p) => p.value), 100);
    const flash = await bus.command(`flash 0x10 0 ${image.length}`);
    assert.equal(flash, `ok ${image.toString("hex").toUpperCase()}`);
    assert.equal(readSettings(dir).file, firmware);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("saves device profiles and shows a refused document in the dialog", kTimeout, async () => {
    const { dir, backend } = await backendWith();
    const { page, errors } = await suite.open(backend, { hooks: true });
    await page.click("#profiles-button");
    const dialog = page.locator("#profile-dialog");
    await dialog.waitFor();
    assert.equal(await dialog.locator("tbody tr").count(), 1);
    assert.equal(await dialog.locator("[data-field='DeviceType']").inputValue(), "0x1A");
    await dialog.locator("[data-profile='add']").click();
    const added = dialog.locator("tbody tr").nth(1);
    // The type is typed in HEX as the device table shows it; a type that is not HEX stays in the dialog.
    await added.locator("[data-field='DeviceType']").fill("3G");
    await dialog.locator("[data-profile='save']").click();
    await waitFor(() => dialog.locator(".profile-alert").isVisible(), "the alert line");
    assert.equal(await dialog.locator(".profile-alert").textContent(), "设备类型须为十六进制数，如 0x1A");
    await added.locator("[data-field='DeviceType']").fill("0x3b");
    await added.locator("[data-field='Name']").fill("调光");
    await added.locator("[data-field='DataLength']").fill("1026");
    await dialog.locator("[data-profile='save']").click();
    await waitFor(async () => (await dialog.locator(".profile-alert").textContent()) !== "设备类型须为十六进制数，如 0x1A", "the backend's answer");
    await waitFor(() => dialog.locator(".profile-alert").isVisible(), "the alert line");
    assert.equal(await dialog.locator(".profile-alert").textContent(), "数据长度必须为 4～4096 且为 4 的倍数");
    assert.equal(await dialog.isVisible(), true);

    await added.locator("[data-field='DataLength']").fill("512");
    await dialog.locator("[data-profile='save']").click();
    await dialog.waitFor({ state: "hidden" });
    assert.equal(await text(page, "#banner"), "设备配置已保存");
    const saved = JSON.parse(readFileSync(join(dir, "device-profiles.json"), "utf8"));
    assert.deepEqual(
      saved.Profiles.map((p) => [p.DeviceType, p.Name, p.DataLength, p.BlockLength]),
      [
        [26, "RCU", 1024, 4096],
        [0x3b, "调光", 512, 512],
      ],
    );
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("shows device text around a protocol reply as separate RX rows", kTimeout, async () => {
    const device = await startTextDevice();
    suite.defer(() => device.stop());
    const { backend } = await backendWith({ Port: device.path });
    const { page, errors } = await suite.open(backend, { hooks: true });
    await connect(page);
    // "BOOT OK", a 0xF2 reply whose bytes add up to FF, "READY" without a line end.
    const reply = [0x00, 0x01, 0xf2, 0x00, 0x09, 0x00, 0x00, 0x16];
    reply.push((0xff - (reply.reduce((a, b) => a + b, 0) & 0xff)) & 0xff);
    device.write([...Buffer.from("BOOT OK"), ...reply, ...Buffer.from("READY")]);
    await waitRow(page, (r) => r === "RX READY", "the text after the reply", 5000);
    const rx = (await logRows(page)).filter((r) => r.startsWith("RX "));
    assert.deepEqual(rx, ["RX BOOT OK", "RX READY"]);
    // The reply itself is still there as hex.
    await page.check("#log-rx");
    await waitRow(page, (r) => r.startsWith("RX HEX ") && r.includes("00 01 F2 00 09"), "the reply as hex");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("collapses and restores panes, moves the splitter by keys and disables single commands over UDP", kTimeout, async () => {
    const { dir, backend } = await backendWith({ RemoteIP: "127.0.0.1", RemotePort: 9, LocalIP: "127.0.0.1", LocalPort: 0 }, { mode: "udp" });
    const { page, errors } = await suite.open(backend, { hooks: true });
    await page.click("#advanced > summary");
    await page.click("#connect");
    await waitFor(async () => (await text(page, "#status")) === "UDP 已连接", "the UDP link");
    for (const action of ["readFlash", "eraseFlash", "readEEPROM", "eraseEEPROM", "setApp", "jump", "check"]) {
      assert.equal(await page.locator(`button[data-task='${action}']`).isDisabled(), true, action);
    }
    assert.equal(await page.locator("button[data-task='search']").isDisabled(), false);
    assert.equal(await page.locator("#Port").isVisible(), false);
    assert.equal(await page.locator("#Channel").isVisible(), true);
    await page.click("#connect");
    await waitFor(async () => (await text(page, "#status")) === "未连接", "the link closed");

    const before = await page.locator("#settings").boundingBox();
    await page.focus("#settings-splitter");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    assert.equal((await page.locator("#settings").boundingBox()).width, before.width + 20);

    assert.equal(await page.locator("#panel-dock").isVisible(), false);
    for (const pane of ["settings", "devices", "communication"]) await page.click(`[data-collapse='${pane}']`);
    assert.equal(await page.locator(".workspace-note").isVisible(), true);
    assert.equal(await page.locator("#panel-dock .dock-button:visible").count(), 3);
    await page.click("[data-restore='devices']");
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.collapse), "devices");
    assert.equal(await page.locator(".workspace-note").isVisible(), false);
    await waitFor(() => {
      const s = readSettings(dir);
      return s?.widths?.settings === 320 && s.panels?.devices === true && s.panels.settings === false && s.view === "";
    }, "the saved panes and widths");
    assert.deepEqual(errors, []);
    await page.close();
  });
});
