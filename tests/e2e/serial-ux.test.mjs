// The serial workspace as a field engineer meets it, against the real backend in serve mode and
// rcu-sim's bus: the state a reloaded page takes over, the smallest window, HEX addresses, the
// profile warning on tick, the progress figures of an upgrade, and the page's own file dialogs
// (upload to open, a folder list to save). Screenshots go to $RCU_E2E_SHOTS when it is set.
// Skips when rcu-sim is not built.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { pageSuite, simBinary, text, waitFor } from "./harness.mjs";

const kTimeout = { timeout: 90000 };
// Type 0x1A has a stored profile by default; type 0x1B has none.
const kRelay = "address=0x10,kind=0x1A,area=app,boot=3,app=7,guid=0011AABB,name=Relay";
const kDimmer = "address=0x21,kind=0x1B,area=app,boot=0,app=5,guid=0022CCDD,name=Dimmer";
const skip = !simBinary || !existsSync(simBinary) ? "rcu-sim is not built" : false;
const shots = process.env.RCU_E2E_SHOTS;

describe("serial workspace for the field engineer", { skip }, () => {
  const suite = pageSuite();

  /** A backend whose stored settings show the serial workspace with `values`. */
  async function backendWith(values = {}) {
    const backend = await suite.backend({ network: { workspace: "burning" }, values });
    return { dir: backend.dir, backend };
  }

  async function connect(page) {
    await page.click("#connect");
    await waitFor(async () => (await text(page, "#status")) === "串口已连接", "the link pill", 10000);
  }

  async function shot(page, name) {
    if (shots) await page.screenshot({ path: join(shots, `${name}.png`) });
  }

  it("takes over the open link and the running search after a reload, and can stop and close them", kTimeout, async () => {
    const bus = await suite.sim("--device", kRelay);
    const { backend } = await backendWith({ Port: bus.bus, Timeout: 300 });
    const { page, errors } = await suite.open(backend, { hooks: true });
    await connect(page);
    await page.click("button[data-task='search']");
    await page.locator("#rows tr[data-key]").first().waitFor({ timeout: 20000 });

    await page.reload();
    await waitFor(async () => (await text(page, "#status")) === "串口已连接", "the link taken over", 10000);
    assert.equal(await text(page, "#connect"), "关闭连接");
    const search = page.locator("button[data-task='search']");
    await waitFor(async () => (await search.textContent()) === "停止任务", "the running search taken over");
    assert.match(await page.locator("#Port option:checked").textContent(), /（已连接）$|附加端口$|^\/dev\/pts\/\d+$/);
    assert.doesNotMatch(await page.locator("#Port option:checked").textContent(), /未连接/);
    await search.click();
    await waitFor(async () => (await text(page, "#taskstate")) === "任务已停止", "the stopped search", 20000);
    await page.click("#connect");
    await waitFor(async () => (await text(page, "#status")) === "未连接", "the link closed");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("fits the smallest window in both themes: no sideways scroll, window buttons and table columns in view", kTimeout, async () => {
    const bus = await suite.sim("--device", kRelay);
    const { backend } = await backendWith({ Port: bus.bus });
    const { page, errors } = await suite.open(backend, { hooks: true });
    for (const theme of ["light", "dark"]) {
      for (const [width, height] of [[780, 630], [1360, 900]]) {
        await page.setViewportSize({ width, height });
        if ((await page.getAttribute("html", "data-theme")) !== theme) await page.click("#theme");
        await page.waitForTimeout(400); // the layout follows the window's samples (every 150 ms)
        const m = await page.evaluate(() => {
          const grid = document.getElementById("workspace");
          const close = document.getElementById("window-close").getBoundingClientRect();
          const wrap = document.querySelector("#device-card .table-wrap").getBoundingClientRect();
          const pane = document.getElementById("upgrade-pane").getBoundingClientRect();
          return {
            page: document.documentElement.scrollWidth - document.documentElement.clientWidth,
            grid: grid.scrollWidth - grid.clientWidth,
            close: close.right <= window.innerWidth && close.left >= 0,
            columns: document.querySelectorAll("#device-card .device-table thead th").length,
            tableInPane: wrap.right <= pane.right + 1,
            // the log's filter field wraps to a line of its own rather than shrinking to a sliver
            filterUsable: document.getElementById("filter").getBoundingClientRect().width >= 120,
          };
        });
        assert.deepEqual(m, { page: 0, grid: 0, close: true, columns: 9, tableInPane: true, filterUsable: true }, `${width}×${height} ${theme}`);
        await shot(page, `window-${width}x${height}-${theme}`);
      }
    }
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("shows devices in HEX, warns of a ticked type without a profile and shows the upgrade's figures", kTimeout, async () => {
    const bus = await suite.sim("--device", kRelay, "--device", kDimmer);
    const { dir, backend } = await backendWith({ Port: bus.bus, Timeout: 300 });
    const firmware = join(dir, "relay.bin");
    const image = Buffer.alloc(6000);
    for (let i = 0; i < image.length; i++) image[i] = (i * 13 + 5) & 0xff;
    writeFileSync(firmware, image);
    const { page, errors } = await suite.open(backend, { hooks: true });
    await connect(page);
    const search = page.locator("button[data-task='search']");
    await search.click();
    const relay = page.locator("#rows tr[data-key='16/26/0011AABB']");
    const dimmer = page.locator("#rows tr[data-key='33/27/0022CCDD']");
    await relay.waitFor({ timeout: 20000 });
    await dimmer.waitFor({ timeout: 20000 });
    await search.click();
    await waitFor(async () => (await text(page, "#taskstate")) === "任务已停止", "the stopped search", 20000);
    assert.deepEqual(await relay.locator("td").evaluateAll((c) => [c[1].textContent, c[2].textContent]), ["0x10", "0x1A"]);
    assert.deepEqual(await dimmer.locator("td").evaluateAll((c) => [c[1].textContent, c[2].textContent]), ["0x21", "0x1B"]);
    assert.match(await text(page, "#task-meter"), /^已发现 2 台设备$/);

    await dimmer.locator("input[type='checkbox']").check();
    await page.locator("#profile-warning").waitFor();
    assert.match(await text(page, "#profile-warning"), /设备类型 0x1B 尚未配置升级参数/);
    await shot(page, "profile-warning");
    await dimmer.locator("input[type='checkbox']").uncheck();
    assert.equal(await page.locator("#profile-warning").isVisible(), false);

    await relay.locator("input[type='checkbox']").check();
    await page.evaluate((p) => window.TestPage.app.TestQueueDialog(p), firmware);
    await page.click("#open-file");
    await waitFor(async () => (await text(page, "#fw-size")) === "6,000 B", "the preview");
    await page.click("button[data-task='upgrade']");
    await page.locator("#confirm-dialog").waitFor();
    assert.match(await text(page, "#confirm-text"), /1 台设备：0x10（类型 0x1A）\n固件：relay\.bin$/);
    await page.click("#confirm-ok");
    await waitFor(async () => (await text(page, "#taskstate")) === "任务完成", "the finished upgrade", 60000);
    const figures = /^\d+(\.\d+)? (B|KiB) \/ 5\.9 KiB · [\d.]+ (B|KiB)\/s · 已用 \d+:\d\d · 剩余 0:00$/;
    assert.match(await relay.locator(".status-meter").textContent(), figures);
    assert.match(await text(page, "#task-meter"), /^全部：5\.9 KiB \/ 5\.9 KiB · /);
    assert.equal(await relay.locator(".status-cell").getAttribute("data-outcome"), "done");
    assert.equal(await page.getAttribute("#taskstate", "data-outcome"), "done");
    // At the default window size the status column, figures included, is inside the table's frame.
    const [cellRight, frameRight] = await relay.locator(".status-cell").evaluate((c) => [
      c.getBoundingClientRect().right,
      c.closest(".table-wrap").getBoundingClientRect().right,
    ]);
    assert.ok(cellRight <= frameRight + 1, `status column ends at ${cellRight}, its frame at ${frameRight}`);
    await shot(page, "upgrade-done");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("opens a firmware file by uploading it and saves the log through the page's folder dialog", kTimeout, async () => {
    const { dir, backend } = await backendWith();
    const { page, errors } = await suite.open(backend, { hooks: true });
    const local = mkdtempSync(join(dir, "browser-side-"));
    const file = join(local, "dimmer.bin");
    writeFileSync(file, Buffer.alloc(700 * 1024, 7)); // two upload chunks

    await page.click("#open-file");
    await page.locator("#file-dialog").waitFor();
    assert.equal(await text(page, "#file-dialog-title"), "选择固件文件");
    await page.setInputFiles("#file-dialog-file", file);
    await shot(page, "dialog-open");
    await page.click("[data-file-dialog='accept']");
    await waitFor(async () => (await text(page, "#fw-size")) === "716,800 B", "the uploaded file's preview", 20000);
    assert.equal(await text(page, "#filename"), "dimmer.bin");
    const kept = await text(page, "#filepath");
    assert.ok(kept.startsWith(join(dir, "uploads")), kept);
    assert.deepEqual(readFileSync(kept), readFileSync(file));

    const target = mkdtempSync(join(dir, "exports-"));
    await page.click("#export");
    await page.locator("#file-dialog").waitFor();
    await page.fill("#file-dialog-folder", target);
    await page.press("#file-dialog-folder", "Enter");
    await waitFor(async () => (await page.inputValue("#file-dialog-folder")) === target, "the folder listed");
    await page.fill("#file-dialog-name", "log.txt");
    await shot(page, "dialog-save");
    await page.click("[data-file-dialog='accept']");
    await waitFor(() => readdirSync(target).includes("log.txt"), "the exported log");
    assert.match(readFileSync(join(target, "log.txt"), "utf8"), /完整会话日志/);
    // The file is written before the page hears the answer: wait for the dialog to close.
    await page.locator("#file-dialog").waitFor({ state: "hidden" });

    // Cancelling answers the chooser as cancelled: the file stays as it was.
    await page.click("#open-file");
    await page.locator("#file-dialog").waitFor();
    await page.keyboard.press("Escape");
    await page.locator("#file-dialog").waitFor({ state: "hidden" });
    assert.equal(await text(page, "#filename"), "dimmer.bin");
    assert.deepEqual(errors, []);
    await page.close();
  });
});
