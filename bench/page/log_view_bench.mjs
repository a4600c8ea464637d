// Benchmark of the serial communication log view in Chromium: 200,000 log lines arriving at
// 5,000 lines/s (a mix of flow lines, sent hex and received hex whose bytes carry device text),
// played into the page through its test hook as backend "log" events.
//
// Prints: frame times (p50/p95/p99/max) while following, against an idle baseline measured in
// the same run, and the share of the idle page's frames delivered meanwhile; the largest number
// of row elements in the log at any frame; the time to draw after jumping to the top and back to
// the newest line; the page's JS heap and DOM size.
//
// The burst case ("burst") has a device pour text lines into a pseudo-terminal as fast as the
// line takes them, received by the backend's serial link: 20,000 lines with received hex hidden
// and 100,000 with it shown. Prints the frame gaps until the newest line is drawn, how long that
// took after the device's last write, and how long a click on "暂停滚动" takes to act (from the
// mouse press to the frame that shows the button's new state) in the middle of the burst, against the same click on
// the idle page. With PAGE_PROFILE=<prefix> set, each burst's CPU profile is written to
// <prefix>-B0.cpuprofile and <prefix>-B1.cpuprofile (Chromium's DevTools open them).
//
//   node bench/page/log_view_bench.mjs <build-dir> [lines] [lines-per-second]
//   node bench/page/log_view_bench.mjs <build-dir> burst [lines-hidden] [lines-shown]
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { programDir, removeDir, startBackend } from "../../tests/e2e/harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "../../frontend/package.json"));
const { chromium } = require("playwright-core");

const build = process.argv[2] ?? "build/release";
const kBurst = process.argv[3] === "burst";
const kLines = Number((kBurst ? undefined : process.argv[3]) ?? 200000);
const kRate = Number((kBurst ? undefined : process.argv[4]) ?? 5000);
const kBurstLines = [Number(kBurst ? process.argv[4] ?? 20000 : 20000), Number(kBurst ? process.argv[5] ?? 100000 : 100000)];
const binary = resolve(build, "src/shell/rcu-assistant");

const dir = programDir({ network: { workspace: "burning" }, logSelection: { flow: true, text: true, tx: true, rx: true } });
let backend;
let browser;
try {
  backend = await startBackend(dir, [], binary);
  const url = backend.url;
  browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--enable-precise-memory-info"] });
  const page = await browser.newPage({ viewport: { width: 1360, height: 900 } });
  // PAGE_DIST=<folder>: the page's script from that folder instead of the one built into the
  // backend, to measure a change of the page without rebuilding the program.
  if (process.env.PAGE_DIST) {
    await page.route("**/app.js", (route) => route.fulfill({ path: join(process.env.PAGE_DIST, "app.js"), contentType: "text/javascript" }));
  }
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

  if (kBurst) await burstCases(page, idle);
  else await playbackCase(page, idle);
} finally {
  await browser?.close();
  await backend?.stop();
  removeDir(dir);
}

function stats(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { n: s.length, p50: q(0.5), p95: q(0.95), p99: q(0.99), max: s[s.length - 1] };
}
function f(x) {
  return x.toFixed(1);
}

// Frames the page drew over `ms` against those the idle page draws in that time.
function delivered(frames, ms, idle) {
  return frames / (ms / stats(idle).p50);
}

async function playbackCase(page, idle) {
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

  const base = stats(idle);
  const load = stats(feed.frames);
  console.log(`log view: ${kLines} lines at ${kRate}/s, fed in ${feed.seconds.toFixed(1)} s`);
  console.log(`frame ms idle      p50 ${f(base.p50)}  p95 ${f(base.p95)}  p99 ${f(base.p99)}  max ${f(base.max)}  (${base.n} frames)`);
  console.log(`frame ms following p50 ${f(load.p50)}  p95 ${f(load.p95)}  p99 ${f(load.p99)}  max ${f(load.max)}  (${load.n} frames)`);
  console.log(`p95 ratio following/idle: ${(load.p95 / base.p95).toFixed(2)}`);
  console.log(`frames delivered while following: ${(100 * delivered(load.n, feed.seconds * 1000, idle)).toFixed(1)} % of the idle page's`);
  console.log(`row elements in the log: at most ${feed.maxRows} at any frame`);
  for (const [name, j] of Object.entries(jumps)) {
    console.log(`jump to ${name}: drawn after ${f(j.ms)} ms (2 frames), ${j.rows} rows, view covered: ${j.covered}; ${j.retention}`);
  }
  console.log(`JS heap used ${(metric("JSHeapUsedSize") / 1048576).toFixed(1)} MiB, total ${(metric("JSHeapTotalSize") / 1048576).toFixed(1)} MiB; DOM elements ${dom}`);
}

// The device: a pseudo-terminal whose other side writes "<lines> <tag>" lines of text as fast
// as the terminal takes them and answers "sent" after the last write.
function deviceScript() {
  return `
import os, sys, tty
master, slave = os.openpty()
tty.setraw(slave)
print(os.ttyname(slave), flush=True)
for command in sys.stdin:
    lines, tag = command.split()
    data = b"".join(b"[APP] %s tick %06d temp=23.5C relay=0101 uptime=%08d ms st=OK\\r\\n" % (tag.encode(), i, i * 7) for i in range(int(lines)))
    view, done = memoryview(data), 0
    while done < len(data):
        done += os.write(master, view[done:done + 65536])
    print("sent %d" % len(data), flush=True)
`;
}

async function burstCases(page, idle) {
  const device = spawn("python3", ["-c", deviceScript()], { stdio: ["pipe", "pipe", "inherit"] });
  const replies = [];
  let wake = null;
  device.stdout.on("data", (d) => {
    for (const l of String(d).split("\n").filter(Boolean)) replies.push(l);
    wake?.();
  });
  const reply = async () => {
    while (replies.length === 0) await new Promise((r) => (wake = r));
    return replies.shift();
  };
  try {
    const port = await reply();
    await page.evaluate((port) => window.TestPage.app.Connect({ Mode: "serial", Port: port, LocalIP: "", LocalPort: 0, RemoteIP: "", RemotePort: 0, AppBaud: 921600 }), port);
    // Times real clicks on the pause button.
    await page.evaluate(() => {
      const button = document.querySelector("#pause-log");
      window.__clicks = [];
      const wall = () => performance.timeOrigin + performance.now();
      button.addEventListener("click", () => (clicked = true), true);
      let clicked = false;
      // The button's text is also set anew by drawing: only the first change after a click counts.
      new MutationObserver(() => {
        if (!clicked) return;
        clicked = false;
        const handledAt = wall();
        requestAnimationFrame(() => window.__clicks.push({ handledAt, shownAt: wall() }));
      }).observe(button, { childList: true, characterData: true, subtree: true });
    });
    const box = await page.locator("#pause-log").boundingBox();
    // From the moment the mouse is pressed (wall clock, shared with the page's) to the frame
    // after the button changed.
    const click = async () => {
      const before = await page.evaluate(() => window.__clicks.length);
      const pressed = Date.now();
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      await page.waitForFunction((n) => window.__clicks.length > n, before, { polling: 20, timeout: 30000 });
      const c = await page.evaluate(() => window.__clicks[window.__clicks.length - 1]);
      return { shown: c.shownAt - pressed, handled: c.handledAt - pressed };
    };
    const idleClicks = [await click(), await click()];
    console.log(`click on the pause button, idle page: acts after ${f(idleClicks[0].shown)} ms, back after ${f(idleClicks[1].shown)} ms`);

    for (const [i, lines] of kBurstLines.entries()) {
      const hex = i === 1;
      const tag = `B${i}`;
      await page.evaluate((hex) => {
        const box = document.querySelector("#log-rx");
        if (box.checked !== hex) box.click();
        document.querySelector("#clear").click();
      }, hex);
      await page.waitForTimeout(300);
      const marker = `${tag} tick ${String(lines - 1).padStart(6, "0")}`;
      // Frame gaps from the device's first write until the newest line is drawn.
      const watching = page.evaluate((marker) => {
        const rows = document.querySelector("#logs .log-rows");
        return new Promise((res) => {
          const gaps = [];
          let last = performance.now();
          const start = last;
          const frame = (t) => {
            gaps.push(t - last);
            last = t;
            const tail = [...rows.children].slice(-4);
            if (tail.some((r) => r.textContent.includes(marker))) res({ gaps, ms: t - start });
            else if (t - start > 120000) res({ gaps, ms: NaN });
            else requestAnimationFrame(frame);
          };
          requestAnimationFrame(frame);
        });
      }, marker);
      const profiler = process.env.PAGE_PROFILE ? await page.context().newCDPSession(page) : null;
      if (profiler) (await profiler.send("Profiler.enable"), await profiler.send("Profiler.start"));
      const began = Date.now();
      device.stdin.write(`${lines} ${tag}\n`);
      await new Promise((r) => setTimeout(r, 250));
      const pause = await click();
      const back = await click();
      const sent = await reply();
      const sentMs = Date.now() - began;
      const seen = await watching;
      if (profiler) {
        const { profile } = await profiler.send("Profiler.stop");
        writeFileSync(`${process.env.PAGE_PROFILE}-${tag}.cpuprofile`, JSON.stringify(profile));
      }
      const g = stats(seen.gaps);
      console.log(`burst of ${lines} lines (${sent.split(" ")[1]} bytes), received hex ${hex ? "shown" : "hidden"}: device done after ${sentMs} ms, newest line drawn after ${f(seen.ms)} ms`);
      console.log(`  frame gaps p50 ${f(g.p50)}  p95 ${f(g.p95)}  p99 ${f(g.p99)}  max ${f(g.max)} ms (${g.n} frames, ${(100 * delivered(g.n, seen.ms, idle)).toFixed(1)} % of the idle page's)`);
      console.log(`  click on the pause button mid-burst: acts after ${f(pause.shown)} ms (handled after ${f(pause.handled)}), back after ${f(back.shown)} ms`);
    }
    await page.evaluate(() => window.TestPage.app.Disconnect());
  } finally {
    device.stdin.end();
    device.kill();
  }
}
