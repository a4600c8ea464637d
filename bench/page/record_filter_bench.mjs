// Benchmark of the RCU run-log view in Chromium: one session of 500,000 parsed records (a mix of
// every record type, as the parser makes them) played into the page as an "rcu-session" event,
// then filtered the way a user does: typing a search text key by key, deleting it, searching
// payload hex, switching the type filter, picking an hour on the timeline.
//
// Prints: the time from the event to the first drawn page; per keystroke (and filter change)
// the time from the input event to the redrawn page (p50/p95/max); the page's JS heap after a
// garbage collection before the session, with it, and after the searches (the search keeps a
// lower-cased copy of the detail texts); the DOM size.
//
//   node bench/page/record_filter_bench.mjs <build-dir> [records]
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { programDir, removeDir, startBackend } from "../../tests/e2e/harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "../../frontend/package.json"));
const { chromium } = require("playwright-core");

const build = process.argv[2] ?? "build/release";
const kRecords = Number(process.argv[3] ?? 500000);
const binary = resolve(build, "src/shell/rcu-assistant");

const dir = programDir({ network: { workspace: "network", tab: "log" } });
let backend;
let browser;
try {
  backend = await startBackend(dir, [], binary);
  const url = backend.url;
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--enable-precise-memory-info", "--js-flags=--expose-gc"],
  });
  const page = await browser.newPage({ viewport: { width: 1360, height: 900 } });
  await page.goto(url + "&test-hooks=1");
  await page.waitForFunction(() => window.TestPage && document.querySelector("#rcu-log-filter"));
  await page.waitForTimeout(300);
  const client = await page.context().newCDPSession(page);
  await client.send("Performance.enable");
  const heap = async () => {
    await client.send("HeapProfiler.collectGarbage");
    const { metrics } = await client.send("Performance.getMetrics");
    return metrics.find((m) => m.name === "JSHeapUsedSize").value / 1048576;
  };

  const heapBefore = await heap();
  const firstDraw = await page.evaluate((count) => {
    const subs = {
      1: ["校验APP", "读取APP", "写入Flash", "恢复出厂设置", "复位源", "RCU按键状态"],
      2: ["PHY状态变化", "设备链表信息错误", "API升级状态", "网络初始化参数", "MQTT参数", "云端通讯状态", "网络默认参数"],
      3: ["轮询回复变化数据", "RCU下发控制数据", "设备控制回复数据", "波特率调整"],
      4: ["设备在线状态"],
      5: ["全局参数", "设备信息"],
      6: ["网络发送", "网络接收"],
      7: ["调试字符串"],
    };
    const typeNames = ["", "Launcher信息记录", "系统运行信息记录", "设备通讯记录", "设备在线状态记录", "全局参数定期记录", "网络通讯记录", "逻辑调试记录"];
    const weights = [0, 1, 2, 6, 3, 1, 5, 2]; // device and network traffic dominate a real log
    const pick = [];
    weights.forEach((w, t) => {
      for (let i = 0; i < w; i++) pick.push(t);
    });
    let seed = 12345;
    const rand = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x80000000);
    const hex = (n) => Array.from({ length: n }, () => ((rand() * 256) | 0).toString(16).toUpperCase().padStart(2, "0")).join(" ");
    const pad = (n, w = 2) => String(n).padStart(w, "0");
    const start = Date.UTC(2025, 3, 1);
    const span = 10 * 86400000;
    const records = new Array(count);
    let offset = 0;
    for (let i = 0; i < count; i++) {
      const type = pick[(rand() * pick.length) | 0];
      const names = subs[type];
      const sub = 1 + ((rand() * names.length) | 0);
      const name = type === 4 ? "设备在线状态" : names[sub - 1];
      const payload = hex(2 + ((rand() * 40) | 0));
      const raw = pad(sub.toString(16).toUpperCase()) + " " + payload;
      const t = new Date(start + Math.floor((i / count) * span) + ((rand() * 1000) | 0));
      const ts = `${t.getUTCFullYear()}-${pad(t.getUTCMonth() + 1)}-${pad(t.getUTCDate())} ${pad(t.getUTCHours())}:${pad(t.getUTCMinutes())}:${pad(t.getUTCSeconds())}.${pad(t.getUTCMilliseconds(), 3)}`;
      let detail;
      let text;
      if (type === 6) {
        detail = { data: payload, data_len: payload.length / 3, ip: `192.168.1.${(rand() * 254) | 0}`, port: 3341, raw, socket_id: 1 };
        text = `${name}: Socket=1 ${detail.ip}:3341 数据=${payload}`;
      } else if (type === 3) {
        detail = { baud: 9600, data: payload, port: 1, raw };
        text = `${name}: 端口=1 波特率=9600 数据=${payload}`;
      } else if (type === 4) {
        detail = { addr: (rand() * 255) | 0, dev: 1, raw, state: 1 };
        text = `类型=01 地址=${pad(detail.addr.toString(16).toUpperCase())} 在线`;
      } else if (type === 7) {
        detail = { raw, string: `loop ${i} tick` };
        text = detail.string;
      } else {
        detail = { raw, state: 1, state_name: "插入" };
        text = `${name}: 插入`;
      }
      const length = 13 + raw.length / 3;
      records[i] = {
        sn: i & 255,
        timestamp: ts,
        log_type: type,
        log_type_name: typeNames[type],
        sub_event: sub,
        sub_event_name: name,
        detail,
        detail_text: text,
        raw_payload: raw,
        frame_offset: offset,
        frame_length: length,
        is_valid: true,
        parse_warning: "",
        ...(i % 5000 === 4999 ? { sn_gap: true } : {}),
      };
      offset += length;
    }
    const session = {
      ID: "1",
      Name: "0411-120000 127.0.0.1",
      HostID: "",
      IP: "127.0.0.1",
      MAC: "",
      Kind: "log",
      Status: "已导入",
      Error: "",
      Path: "",
      Address: 0,
      Requested: offset,
      Read: offset,
      Records: records,
      Segments: [],
    };
    // As the bridge hands it over: parsed from JSON text (flat strings, as in the product).
    const received = JSON.parse(JSON.stringify(session));
    return new Promise((res) => {
      const t0 = performance.now();
      window.TestPage.emit("rcu-session", received);
      requestAnimationFrame(() => setTimeout(() => res({ ms: performance.now() - t0, line: document.querySelector("#rcu-record-count").textContent }), 0));
    });
  }, kRecords);
  const heapLoaded = await heap();
  // The search index is built in slices after the session is shown; a user reads the first
  // page before typing. Wait for it (bounded), and report how long it took.
  const indexed = await page.evaluate(async () => {
    const t0 = performance.now();
    const search = document.querySelector("#rcu-log-filter");
    while (performance.now() - t0 < 30000) {
      await new Promise((r) => setTimeout(r, 100));
      // A search that is fast once the index stands: a text that matches nothing.
      const t = performance.now();
      search.value = "\u0002";
      search.dispatchEvent(new Event("input"));
      const took = performance.now() - t;
      search.value = "";
      search.dispatchEvent(new Event("input"));
      if (took < 200) return performance.now() - t0;
    }
    return NaN;
  });

  const keystrokes = await page.evaluate(async () => {
    const search = document.querySelector("#rcu-log-filter");
    const type = document.querySelector("#rcu-log-type");
    const count = document.querySelector("#rcu-record-count");
    const drawn = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const times = [];
    const lines = [];
    const labels = [];
    async function step(change) {
      const t0 = performance.now();
      change();
      await drawn();
      times.push(performance.now() - t0);
      lines.push(count.textContent);
      labels.push(`${type.value || "*"}/${search.value}`);
    }
    async function typeText(text) {
      for (let i = 1; i <= text.length; i++) await step(() => ((search.value = text.slice(0, i)), search.dispatchEvent(new Event("input"))));
    }
    async function erase() {
      while (search.value) await step(() => ((search.value = search.value.slice(0, -1)), search.dispatchEvent(new Event("input"))));
    }
    await typeText("网络接收");
    await erase();
    await typeText("c0 a8 01");
    await erase();
    await typeText("socket=1 192.168.1.1");
    await erase();
    await typeText("phy");
    for (const t of ["6", "3", "", "4"]) await step(() => ((type.value = t), type.dispatchEvent(new Event("change"))));
    await erase();
    await step(() => ((type.value = ""), type.dispatchEvent(new Event("change"))));
    const slowest = times
      .map((ms, i) => [ms, labels[i]])
      .sort((a, b) => b[0] - a[0])
      .slice(0, 6)
      .map(([ms, label]) => `"${label}" ${ms.toFixed(0)} ms`);
    return { times, slowest };
  });
  const heapSearched = await heap();

  // A pick on the timeline: press and release over the plot's middle (a day, then an hour).
  const plot = await page.locator(".timeline-plot").boundingBox();
  const pickMs = [];
  for (let i = 0; i < 2; i++) {
    const t0 = Date.now();
    await page.mouse.move(plot.x + plot.width / 2, plot.y + plot.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    pickMs.push(Date.now() - t0);
  }
  const picked = await page.evaluate(() => [document.querySelector("#rcu-log-range").textContent, document.querySelector("#rcu-record-count").textContent]);
  const dom = await page.evaluate(() => document.getElementsByTagName("*").length);

  const stats = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
    return { n: s.length, p50: q(0.5), p95: q(0.95), max: s[s.length - 1] };
  };
  const f = (x) => x.toFixed(1);
  const k = stats(keystrokes.times);
  console.log(`run log view: ${kRecords} records in one session`);
  console.log(`session event to first drawn page: ${f(firstDraw.ms)} ms (${firstDraw.line})`);
  console.log(`search index ready about ${f(indexed)} ms after the first page`);
  console.log(`keystroke/filter change to redrawn page: p50 ${f(k.p50)} ms  p95 ${f(k.p95)} ms  max ${f(k.max)} ms  (${k.n} changes, target p95 < 100 ms)`);
  console.log(`slowest: ${keystrokes.slowest.join(", ")}`);
  console.log(`timeline picks (day, then hour), press to drawn incl. protocol: ${pickMs.join(" ms, ")} ms → ${picked.join(", ")}`);
  console.log(
    `JS heap after GC: ${f(heapBefore)} MiB before, ${f(heapLoaded)} MiB with the session (+${f(heapLoaded - heapBefore)}), ` +
      `${f(heapSearched)} MiB after the searches (+${f(heapSearched - heapLoaded)}); DOM elements ${dom}`,
  );
} finally {
  await browser?.close();
  await backend?.stop();
  removeDir(dir);
}
