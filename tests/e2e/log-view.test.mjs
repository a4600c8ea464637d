// The serial communication log in a real browser layout: only the rows near the view exist,
// pause freezes the tail, a press on "回到最新" follows again, a scroll up pauses, and the
// filter and display options redraw. Lines are played in as backend "log" events through the
// page's test hook.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage, programDir, removeDir, startBackend, waitFor } from "./harness.mjs";

const kTimeout = { timeout: 60000 };

describe("communication log view", () => {
  let browser;
  let backend;
  let dir;

  before(async () => {
    browser = await launchBrowser();
    dir = programDir({ network: { workspace: "burning" } });
    backend = await startBackend(dir);
  });
  after(async () => {
    await browser?.close();
    await backend?.stop();
    if (dir) removeDir(dir);
  });

  /** Emits `count` info lines "line <from + i>" in one go. */
  const emitLines = (page, from, count) =>
    page.evaluate(
      ([from, count]) => {
        for (let i = from; i < from + count; i++) window.TestPage.emit("log", { Kind: "info", Text: `line ${i}`, Time: "10:00:00.000" });
      },
      [from, count],
    );
  const lastRow = (page) => page.$eval("#logs .log-rows", (box) => box.lastElementChild?.children[2].textContent ?? null);
  const rowCount = (page) => page.locator("#logs .log-row").count();
  const retention = (page) => page.locator("#log-retention").textContent();

  it("draws only the rows near the view, freezes the tail on pause and follows again", kTimeout, async () => {
    const { page, errors } = await openPage(browser, backend, { hooks: true });
    // The page asks for the session journal's line at start; it must not land after the burst.
    await waitFor(async () => /\/ 1$/.test(await retention(page)), "the session journal line");
    await emitLines(page, 0, 5000);
    await waitFor(async () => (await lastRow(page)) === "line 4999", "the newest line at the bottom");
    assert.ok((await rowCount(page)) < 80, `rows in the DOM: ${await rowCount(page)}`);
    assert.match(await retention(page), /\/ 5001$/); // and the session journal line

    const pause = page.locator("#pause-log");
    assert.equal(await pause.textContent(), "暂停滚动");
    await pause.click();
    assert.equal(await pause.textContent(), "回到最新");
    assert.equal(await pause.getAttribute("aria-pressed"), "true");
    assert.equal(await pause.getAttribute("title"), "跳到最新数据并恢复自动跟随");
    await emitLines(page, 5000, 100);
    await waitFor(async () => /\/ 5101$/.test(await retention(page)), "the new lines counted");
    assert.equal(await lastRow(page), "line 4999", "lines after the frozen tail are not drawn");

    await pause.click();
    await waitFor(async () => (await lastRow(page)) === "line 5099", "following again");
    assert.equal(await pause.textContent(), "暂停滚动");

    // A scroll up by the user pauses and keeps the reading position while lines arrive.
    await page.$eval("#logs", (l) => (l.scrollTop = l.scrollHeight / 2));
    await waitFor(async () => (await pause.textContent()) === "回到最新", "paused by the scroll");
    const firstShown = await page.$eval("#logs", (l) => {
      const top = l.getBoundingClientRect().top;
      const row = [...l.querySelectorAll(".log-row")].find((r) => r.getBoundingClientRect().bottom > top);
      return row.children[2].textContent;
    });
    await emitLines(page, 5100, 500);
    await waitFor(async () => /\/ 5601$/.test(await retention(page)), "more lines counted");
    const stillShown = await page.$eval("#logs", (l) => {
      const top = l.getBoundingClientRect().top;
      const row = [...l.querySelectorAll(".log-row")].find((r) => r.getBoundingClientRect().bottom > top);
      return row.children[2].textContent;
    });
    assert.equal(stillShown, firstShown);
    assert.ok((await rowCount(page)) < 80);

    // Scrolling back to the bottom follows again.
    await page.$eval("#logs", (l) => (l.scrollTop = l.scrollHeight));
    await waitFor(async () => (await pause.textContent()) === "暂停滚动", "following after the scroll to the bottom");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("filters ignoring case and hides kinds by the display options", kTimeout, async () => {
    const { page, errors } = await openPage(browser, backend, { hooks: true });
    await page.evaluate(() => {
      const emit = window.TestPage.emit;
      emit("log", { Kind: "info", Text: "Search started", Time: "1" });
      emit("log", { Kind: "tx", Text: "FE 03", Time: "2" });
      emit("log", { Kind: "error", Text: "search failed", Time: "3" });
      emit("log", { Kind: "info", Text: "other", Time: "4" });
    });
    await page.fill("#filter", "SEARCH");
    await waitFor(async () => (await rowCount(page)) === 2, "two matching rows");
    await page.uncheck("#log-flow");
    await waitFor(async () => (await rowCount(page)) === 1, "errors stay without flow lines");
    assert.equal(await lastRow(page), "search failed");
    await page.fill("#filter", "");
    await page.check("#log-tx");
    await waitFor(async () => (await lastRow(page)) === "search failed", "the error last");
    const tags = await page.$$eval("#logs .log-tag", (t) => t.map((e) => e.textContent));
    assert.deepEqual(tags, ["TX HEX", "ERR"]);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
