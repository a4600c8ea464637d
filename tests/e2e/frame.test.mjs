// The page frame against the real backend in serve mode: rendering, theme, workspace switch and
// view menu, banner, confirmation dialog, a call and an event through the page's shim, and
// settings that survive a restart.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { pageSuite, programDir, readSettings, removeDir, startBackend, text, waitFor } from "./harness.mjs";

const kTimeout = { timeout: 60000 };

describe("page frame", () => {
  const suite = pageSuite();

  const visible = (page, sel) => page.locator(sel).isVisible();

  it("renders the title bar and opens the RCU workspace on a first start", kTimeout, async () => {
    const backend = await suite.backend();
    const { page, errors } = await suite.open(backend);
    assert.equal(await page.title(), "澄汐RCU主机助手");
    assert.equal(await text(page, ".app-title"), "澄汐RCU主机助手");
    assert.equal(await text(page, "#show-burning"), "串口工具");
    assert.equal(await text(page, "#show-rcu"), "RCU 主机");
    assert.equal(await page.getAttribute("#show-rcu", "aria-pressed"), "true");
    assert.equal(await visible(page, "#rcu-workspace"), true);
    assert.equal(await visible(page, "#serial-workspace"), false);
    assert.equal(await visible(page, "#view-menu"), false);
    assert.equal(await text(page, "#status"), "未连接");
    assert.equal(await text(page, "#rcu-status"), "网络未打开");
    assert.equal(await page.getAttribute("#theme", "title"), "切换浅色／深色");
    assert.equal(await visible(page, "#banner"), false);
    const bar = await page.locator("#titlebar").boundingBox();
    assert.equal(bar.height, 40);
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgb(240, 244, 251)");
    // serve mode draws no edge grips: the browser window has its own frame
    assert.equal(await visible(page, ".grip[data-edge='se']"), false);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("toggles between two complete colour schemes and saves the theme", kTimeout, async () => {
    const backend = await suite.backend();
    const { page } = await suite.open(backend);
    const colours = () =>
      page.evaluate(() => {
        const css = (el) => getComputedStyle(el);
        return {
          body: css(document.body).backgroundColor,
          text: css(document.body).color,
          bar: css(document.getElementById("titlebar")).backgroundColor,
          pill: css(document.getElementById("status")).backgroundColor,
        };
      });
    const light = await colours();
    await page.click("#theme");
    assert.equal(await page.getAttribute("html", "data-theme"), "dark");
    const dark = await colours();
    for (const key of Object.keys(light)) assert.notEqual(dark[key], light[key], `${key} differs between the themes`);
    await waitFor(() => readSettings(backend.dir)?.theme === "dark", "the saved theme");
    await page.click("#theme");
    assert.equal(await page.getAttribute("html", "data-theme"), "light");
    await waitFor(() => readSettings(backend.dir)?.theme === "light", "the saved theme back to light");
    await page.close();
  });

  it("switches workspaces and views, and saves both", kTimeout, async () => {
    const backend = await suite.backend();
    const { page } = await suite.open(backend);
    await page.click("#show-burning");
    assert.equal(await visible(page, "#serial-workspace"), true);
    assert.equal(await visible(page, "#rcu-workspace"), false);
    assert.equal(await visible(page, "#view-menu"), true);
    await page.click("#view-menu-button");
    assert.deepEqual(await page.locator("#view-menu-list [data-view]").allTextContents(), ["完整界面", "专注通信", "专注升级"]);
    await page.keyboard.press("Escape");
    assert.equal(await visible(page, "#view-menu-list"), false);
    await page.click("#view-menu-button");
    await page.click("#view-menu-list [data-view='upgrade']");
    assert.equal(await visible(page, "#view-menu-list"), false);
    assert.equal(await page.getAttribute("[data-view='upgrade']", "aria-checked"), "true");
    const saved = await waitFor(() => {
      const doc = readSettings(backend.dir);
      return doc?.view === "upgrade" && doc;
    }, "the saved view");
    assert.equal(saved.network.workspace, "burning");
    await page.click("#show-rcu");
    assert.equal(await visible(page, "#view-menu"), false);
    await waitFor(() => readSettings(backend.dir)?.network?.workspace === "network", "the saved workspace");
    await page.close();
  });

  it("shows a failed save in the banner as a warning and hides it 6500 ms after", kTimeout, async () => {
    const backend = await suite.backend();
    const { page } = await suite.open(backend, { beforeLoad: (p) => p.clock.install() });
    // From here on page time moves only when the test says so.
    await page.clock.pauseAt(new Date(Date.now() + 60000));
    // A folder in the settings file's place makes the backend's write fail.
    mkdirSync(join(backend.dir, "485-settings.json", "blocker"), { recursive: true });
    await page.click("#theme");
    await page.clock.runFor(180);
    await page.locator("#banner").waitFor({ state: "visible" });
    assert.equal(await page.getAttribute("#banner", "data-kind"), "warning");
    assert.notEqual((await text(page, "#banner")).trim(), "");
    await page.clock.runFor(6499);
    assert.equal(await visible(page, "#banner"), true);
    await page.clock.runFor(1);
    assert.equal(await visible(page, "#banner"), false);
    await page.close();
  });

  it("asks through the confirmation dialog", kTimeout, async () => {
    const backend = await suite.backend();
    const { page } = await suite.open(backend, { hooks: true });
    const ask = () => page.evaluate(() => {
      window.answer = TestPage.confirm.ask("确认擦除？", "此操作会修改目标设备内的数据。");
    });
    const answer = () => page.evaluate(() => window.answer);

    await ask();
    assert.equal(await visible(page, "#confirm-dialog"), true);
    assert.equal(await text(page, "#confirm-title"), "确认擦除？");
    assert.equal(await text(page, "#confirm-text"), "此操作会修改目标设备内的数据。");
    assert.deepEqual(await page.locator("#confirm-dialog button").allTextContents(), ["取消", "继续"]);
    await page.keyboard.press("Escape");
    assert.equal(await answer(), false);
    assert.equal(await visible(page, "#confirm-dialog"), false);

    await ask();
    await page.click("#confirm-ok");
    assert.equal(await answer(), true);
    await ask();
    await page.click("#confirm-cancel");
    assert.equal(await answer(), false);
    await page.close();
  });

  it("carries a call, its error and the backend's events through the page's shim", kTimeout, async () => {
    const backend = await suite.backend({ mode: "udp", network: { workspace: "burning" } });
    const { page } = await suite.open(backend, { hooks: true });
    await page.evaluate(() => {
      window.seen = [];
      for (const name of ["connection", "log"]) TestPage.on(name, (...args) => window.seen.push([name, ...args]));
    });
    const ips = await page.evaluate(() => TestPage.app.LocalIPs());
    assert.equal(ips[0], "0.0.0.0");

    // A UDP link on loopback: nothing leaves this machine.
    const config = { Mode: "udp", LocalIP: "127.0.0.1", LocalPort: 0, RemoteIP: "127.0.0.1", RemotePort: 3341, AppBaud: 9600 };
    assert.equal(await page.evaluate((c) => TestPage.app.Connect(c), config), null);
    await page.locator("#status", { hasText: "UDP 已连接" }).waitFor();
    assert.equal(await page.locator("#status").evaluate((el) => el.classList.contains("is-on")), true);
    const seen = await page.evaluate(() => window.seen);
    assert.deepEqual(seen.find(([name]) => name === "connection"), ["connection", true]);
    const line = seen.find(([name]) => name === "log")?.[1];
    assert.equal(line?.Kind, "info");
    assert.match(line?.Time ?? "", /^\d\d:\d\d:\d\d\.\d{3}$/);

    const refused = await page.evaluate((c) => TestPage.app.Connect(c).then(() => "resolved", (e) => e.message), config);
    assert.notEqual(refused, "resolved");
    assert.notEqual(refused, "");

    await page.evaluate(() => TestPage.app.Disconnect());
    await page.locator("#status", { hasText: "未连接" }).waitFor();
    await page.close();
  });

  it("reports a lost backend in the banner", kTimeout, async () => {
    const backend = await suite.backend();
    const { page } = await suite.open(backend);
    await backend.stop();
    await page.locator("#banner", { hasText: "与后台的连接已断开" }).waitFor();
    await page.close();
  });

  it("keeps its settings, and members it does not know, across a restart", kTimeout, async () => {
    const dir = programDir({ values: { AppBaud: 115200 }, network: { tab: "log", workspace: "network" } });
    try {
      const first = await startBackend(dir);
      try {
        const { page } = await suite.open(first);
        await page.click("#theme");
        await page.click("#show-burning");
        await page.click("#view-menu-button");
        await page.click("[data-view='communication']");
        await waitFor(() => readSettings(dir)?.view === "communication", "the saved view");
        await page.close();
      } finally {
        await first.stop();
      }
      const second = await startBackend(dir);
      try {
        const { page } = await suite.open(second);
        assert.equal(await page.getAttribute("html", "data-theme"), "dark");
        assert.equal(await visible(page, "#serial-workspace"), true);
        assert.equal(await page.getAttribute("#show-burning", "aria-pressed"), "true");
        assert.equal(await page.getAttribute("[data-view='communication']", "aria-checked"), "true");
        const doc = readSettings(dir);
        // the serial workspace writes every parameter; the saved one kept its value
        assert.equal(doc.values.AppBaud, 115200);
        assert.equal(doc.values.From, "FE");
        assert.equal(doc.network.tab, "log");
        await page.close();
      } finally {
        await second.stop();
      }
    } finally {
      removeDir(dir);
    }
  });
});
