// Benchmark of the serial communication log view in Chromium: 200,000 log lines arriving at
// 5,000 lines/s (a mix of flow lines, sent hex and received hex whose bytes carry device text),
// played into the page through its test hook as backend "log" events.
//
// Prints: frame times (p50/p95/p99/max) while following, against an idle baseline measured in
// the same run; the largest number of row elements in the log at any frame; the time to draw
// after jumping to the top and back to the newest line; the page's JS heap and DOM size.
//
//   node bench/page/log_view_bench.mjs <build-dir> [lines] [lines-per-second]
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "../../frontend/package.json"));
const { chromium } = require("playwright-core");

const build = process.argv[2] ?? "build/release";
const kLines = Number(process.argv[3] ?? 200000);
const kRate = Number(process.argv[4] ?? 5000);
const binary = resolve(build, "src/shell/rcu-assistant");

const dir = mkdtempSync(join(tmpdir(), "rcu-log-bench-"));
writeFileSync(
  join(dir, "485-settings.json"),
  JSON.stringify({ network: { workspace: "burning" }, logSelection: { flow: true, text: true, tx: true, rx: true } }),
);
const backend = spawn(binary, ["--serve", "--port", "0", "--program-dir", dir, "--test-hooks"], { stdio: ["ignore", "pipe", "inherit"] });
let browser;
try {
  const url = await new Promise((res, rej) => {
    const timer = setTimeout(() => rej(new Error("the backend did not start")), 20000);
    backend.stdout.on("data", (d) => {
      const m = /listening (\S+)/.exec(String(d));
      if (m) (clearTimeout(timer), res(m[1]));
    });
  });
  browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--enable-precise-memory-info"] });
  const page = await browser.newPage({ viewport: { width: 1360, height: 900 } });
  await page.goto(url + "&test-hooks=1");
  await page.waitForFunction(() => window.TestPage && document.querySelector("#logs"));
  await page.waitForTimeout(500);

  // Frame times of an idle page: the baseline.
  const idle = await page.evaluate(
    () =>
      new Promise((res) => {
        const times = [];
        let last = performance.now();
        const end = last + 2000;
        const frame = (t) => {
          times.push(t - last);
          last = t;
          if (t < end) requestAnimationFrame(frame);
          else res(times);
        };
        requestAnimationFrame(frame);
      }),
  );

  const feed = await page.evaluate(
    ({ lines, rate }) =>
      new Promise((res) => {
        const emit = window.TestPage.emit;
        const logs = document.querySelector("#logs");
        const hex = (text) => [...text].map((c) => c.charCodeAt(0).toString(16).toUpperCase().padStart(2, "0")).join(" ");
        const pad = (n) => String(n).padStart(2, "0");
        const time = () => {
          const d = new Date();
          return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}.${String(d.getMilliseconds()).padStart(3, "0")}`;
        };
        function line(i) {
          switch (i % 5) {
            case 0:
              return { Kind: "info", Text: `搜索 TX [串口 2400 baud] 地址=0x${(i & 0xff).toString(16)} 类型=0x1A 命令=0xC0 序号=${i & 15} 长度=12 字节`, Time: time() };
            case 1:
            case 2:
              return { Kind: "tx", Text: "FE 03 1A 05 0C 00 B8 C0 00 04 E4 03", Time: time() };
            default:
              return { Kind: "rx", Text: hex(`[APP] tick ${i} temp=23.5C relay=0101\r\n`), Time: time() };
          }
        }
        const frames = [];
        let maxRows = 0;
        let last = performance.now();
        let sent = 0;
        const start = performance.now();
        let done = false;
        const frame = (t) => {
          frames.push(t - last);
          last = t;
          maxRows = Math.max(maxRows, logs.querySelectorAll(".log-row").length);
          if (!done) requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
        const timer = setInterval(() => {
          const due = Math.min(lines, Math.floor(((performance.now() - start) / 1000) * rate));
          while (sent < due) emit("log", line(sent++));
          if (sent >= lines) {
            clearInterval(timer);
            setTimeout(() => {
              done = true;
              res({ frames, maxRows, seconds: (performance.now() - start) / 1000 });
            }, 300);
          }
        }, 4);
      }),
    { lines: kLines, rate: kRate },
  );

  // Jump to the top, then back to the newest line; each time until the rows are drawn.
  const jumps = await page.evaluate(async () => {
    const logs = document.querySelector("#logs");
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const measure = async (top) => {
      const t0 = performance.now();
      if (top) logs.scrollTop = 0;
      else document.querySelector("#pause-log").click();
      await frame();
      await frame();
      const rows = logs.querySelectorAll(".log-row");
      const box = logs.getBoundingClientRect();
      const covered = [...rows].some((r) => {
        const b = r.getBoundingClientRect();
        return b.top <= box.top + 1 && b.bottom > box.top;
      });
      return { ms: performance.now() - t0, rows: rows.length, covered, retention: document.querySelector("#log-retention").textContent };
    };
    return { top: await measure(true), back: await measure(false) };
  });

  const client = await page.context().newCDPSession(page);
  await client.send("HeapProfiler.collectGarbage");
  await client.send("Performance.enable");
  const { metrics } = await client.send("Performance.getMetrics");
  const metric = (name) => metrics.find((m) => m.name === name)?.value ?? NaN;
  const dom = await page.evaluate(() => document.getElementsByTagName("*").length);

  const stats = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
    return { n: s.length, p50: q(0.5), p95: q(0.95), p99: q(0.99), max: s[s.length - 1] };
  };
  const f = (x) => x.toFixed(1);
  const base = stats(idle);
  const load = stats(feed.frames);
  console.log(`log view: ${kLines} lines at ${kRate}/s, fed in ${feed.seconds.toFixed(1)} s`);
  console.log(`frame ms idle      p50 ${f(base.p50)}  p95 ${f(base.p95)}  p99 ${f(base.p99)}  max ${f(base.max)}  (${base.n} frames)`);
  console.log(`frame ms following p50 ${f(load.p50)}  p95 ${f(load.p95)}  p99 ${f(load.p99)}  max ${f(load.max)}  (${load.n} frames)`);
  console.log(`p95 ratio following/idle: ${(load.p95 / base.p95).toFixed(2)}`);
  console.log(`row elements in the log: at most ${feed.maxRows} at any frame`);
  for (const [name, j] of Object.entries(jumps)) {
    console.log(`jump to ${name}: drawn after ${f(j.ms)} ms (2 frames), ${j.rows} rows, view covered: ${j.covered}; ${j.retention}`);
  }
  console.log(`JS heap used ${(metric("JSHeapUsedSize") / 1048576).toFixed(1)} MiB, total ${(metric("JSHeapTotalSize") / 1048576).toFixed(1)} MiB; DOM elements ${dom}`);
} finally {
  await browser?.close();
  backend.kill("SIGTERM");
  await new Promise((r) => backend.once("exit", r));
  rmSync(dir, { recursive: true, force: true });
}
