// Shared pieces of the end-to-end tests: the backend in serve mode, headless Chromium and the
// program folder's settings file. Every process started here is stopped by its test, and by
// the exit handler below when a test dies early. Every wait is bounded.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "../../frontend/package.json"));
const { chromium } = require("playwright-core");

export const binary = process.env.RCU_ASSISTANT;
export const chromiumPath = process.env.CHROMIUM ?? "/usr/bin/chromium";

const kStartMs = 20000;
const kStopMs = 10000;
const running = new Set();

process.on("exit", () => {
  for (const child of running) child.kill("SIGKILL");
});

/** A fresh program folder, optionally with a stored settings document. */
export function programDir(settings) {
  const dir = mkdtempSync(join(tmpdir(), "rcu-e2e-"));
  if (settings !== undefined) writeFileSync(join(dir, "485-settings.json"), JSON.stringify(settings));
  return dir;
}

export function removeDir(dir) {
  rmSync(dir, { recursive: true, force: true });
}

/** The stored settings document, or null while there is none. */
export function readSettings(dir) {
  try {
    return JSON.parse(readFileSync(join(dir, "485-settings.json"), "utf8"));
  } catch {
    return null;
  }
}

/**
 * Polls `probe` until it returns a truthy value; fails after `ms`. The default leaves room for a
 * machine that runs two suites at once: a page redraw that takes 50 ms idle can take seconds there.
 */
export async function waitFor(probe, what, ms = 20000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/**
 * Starts `rcu-assistant --serve` (`program`, by default $RCU_ASSISTANT) on any free port with
 * `extraArgs`, and reads its listening line.
 */
export async function startBackend(dir, extraArgs = [], program = binary) {
  if (!program) throw new Error("RCU_ASSISTANT is not set");
  const child = spawn(resolve(program), ["--serve", "--port", "0", "--program-dir", dir, "--test-hooks", ...extraArgs], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  running.add(child);
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const exited = new Promise((res) => child.once("exit", (code, signal) => res({ code, signal })));
  exited.then(() => running.delete(child));
  try {
    const url = await new Promise((res, rej) => {
      let out = "";
      const timer = setTimeout(() => rej(new Error(`no listening line within ${kStartMs} ms; stderr: ${stderr}`)), kStartMs);
      child.stdout.on("data", (d) => {
        out += d;
        const m = /^listening (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-zA-Z]+)\s*$/m.exec(out);
        if (m) {
          clearTimeout(timer);
          res(m[1]);
        }
      });
      exited.then(({ code, signal }) => {
        clearTimeout(timer);
        rej(new Error(`backend exited (${code ?? signal}) before listening; stderr: ${stderr}`));
      });
    });
    return { url, child, exited, stderr: () => stderr, stop: () => stopChild(child, exited) };
  } catch (err) {
    await stopChild(child, exited);
    throw err;
  }
}

// SIGTERM runs the backend's normal shut-down; SIGKILL only when that does not end in time.
async function stopChild(child, exited) {
  if (child.exitCode !== null || child.signalCode !== null) return exited;
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), kStopMs);
  const result = await exited;
  clearTimeout(timer);
  return result;
}

/** Headless Chromium from Debian, with a fresh profile that Playwright makes and removes. */
export function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    timeout: kStartMs,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

/** Opens the page of `backend` at the window's size; `hooks` adds the page's test hooks. */
export async function openPage(browser, backend, { hooks = false, beforeLoad } = {}) {
  const page = await browser.newPage({ viewport: { width: 1360, height: 900 } });
  page.setDefaultTimeout(10000);
  const errors = [];
  page.on("pageerror", (err) => errors.push(String(err)));
  if (beforeLoad) await beforeLoad(page);
  await page.goto(backend.url + (hooks ? "&test-hooks=1" : ""));
  // Start-up ends by showing one of the two workspaces.
  await page.locator("#serial-workspace:not([hidden]), #rcu-workspace:not([hidden])").waitFor({ state: "attached" });
  return { page, errors };
}

/** The text content of the first element matching `sel`. */
export const text = (page, sel) => page.locator(sel).textContent();

/** A random address of 127.0.0.0/8 away from 127.0.0.1, so that parallel runs do not meet. */
export function loopbackAddress() {
  const part = () => 1 + Math.floor(Math.random() * 250);
  return `127.${part()}.${part()}.${part()}`;
}

/**
 * What the tests of one describe() block share, called in its body: one browser, and every
 * backend, simulator or device they start, stopped after the block (the last started first, each
 * backend's program folder removed with it).
 */
export function pageSuite() {
  const cleanups = [];
  const suite = {
    browser: undefined,
    /** Runs `stop` after the block. */
    defer(stop) {
      cleanups.push(stop);
    },
    /** A backend on a fresh program folder holding `settings` (none when undefined); `.dir` is that folder. */
    async backend(settings, extraArgs) {
      const dir = programDir(settings);
      let backend;
      try {
        backend = await startBackend(dir, extraArgs);
      } catch (err) {
        removeDir(dir);
        throw err;
      }
      suite.defer(async () => {
        await backend.stop();
        removeDir(dir);
      });
      return { ...backend, dir };
    },
    async sim(...args) {
      const sim = await startSim(args);
      suite.defer(() => sim.stop());
      return sim;
    },
    /** Opens the page of `backend` (see openPage). */
    open(backend, options) {
      return openPage(suite.browser, backend, options);
    },
  };
  before(async () => {
    suite.browser = await launchBrowser();
  });
  after(async () => {
    for (const stop of cleanups.reverse()) await stop().catch(() => {});
    await suite.browser?.close();
  });
  return suite;
}

export const simBinary = process.env.RCU_SIM;

/**
 * Starts rcu-sim with `args` and reads its ready lines ("bus /dev/pts/N", "tftp IP:PORT", …, "ready").
 * `command(line)` sends one control command and resolves with its answer line.
 */
export async function startSim(args) {
  if (!simBinary) throw new Error("RCU_SIM is not set");
  const child = spawn(resolve(simBinary), args, { stdio: ["pipe", "pipe", "pipe"] });
  running.add(child);
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const exited = new Promise((res) => child.once("exit", (code, signal) => res({ code, signal })));
  exited.then(() => running.delete(child));
  const lines = [];
  const waiters = [];
  let partial = "";
  child.stdout.on("data", (d) => {
    partial += d;
    const parts = partial.split("\n");
    partial = parts.pop();
    for (const line of parts) {
      const waiter = waiters.shift();
      if (waiter) waiter(line);
      else lines.push(line);
    }
  });
  const nextLine = (ms = kStartMs) =>
    new Promise((res, rej) => {
      if (lines.length > 0) return res(lines.shift());
      const timer = setTimeout(() => rej(new Error(`rcu-sim said nothing within ${ms} ms; stderr: ${stderr}`)), ms);
      waiters.push((line) => {
        clearTimeout(timer);
        res(line);
      });
    });
  const stop = () => stopChild(child, exited);
  try {
    const ready = {};
    for (;;) {
      const line = await nextLine();
      if (line === "ready") break;
      const m = /^(bus|link|udp|tftp) (\S+)$/.exec(line);
      if (m) ready[m[1]] = m[2];
    }
    return {
      ...ready,
      stop,
      /** Sends `line`; resolves with the answer's first `lines` lines joined by "\n". */
      async command(line, lines = 1) {
        child.stdin.write(line + "\n");
        const answer = [];
        while (answer.length < lines) answer.push(await nextLine(5000));
        return answer.join("\n");
      },
    };
  } catch (err) {
    await stop();
    throw err;
  }
}

/**
 * A serial device that only writes what the test gives it: a pseudo-terminal whose other end
 * the backend opens. `write(bytes)` sends bytes to the backend.
 */
export async function startTextDevice() {
  const child = spawn("python3", [join(here, "text_device.py")], { stdio: ["pipe", "pipe", "pipe"] });
  running.add(child);
  const exited = new Promise((res) => child.once("exit", (code, signal) => res({ code, signal })));
  exited.then(() => running.delete(child));
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const stop = () => stopChild(child, exited);
  try {
    const path = await new Promise((res, rej) => {
      let out = "";
      const timer = setTimeout(() => rej(new Error(`text device did not start; stderr: ${stderr}`)), kStartMs);
      child.stdout.on("data", (d) => {
        out += d;
        const m = /^pty (\S+)$/m.exec(out);
        if (m) {
          clearTimeout(timer);
          res(m[1]);
        }
      });
    });
    return {
      path,
      stop,
      write(bytes) {
        child.stdin.write(Buffer.from(bytes).toString("hex") + "\n");
      },
    };
  } catch (err) {
    await stop();
    throw err;
  }
}
