// The first run a newcomer meets: `scripts/run.sh` starts rcu-sim --demo beside the program and
// passes --demo, and the first "打开网络" lists the simulator's five hosts without anyone typing
// 127.0.0.1. The demo's hosts sit on the fixed ports 127.0.0.1:3341–3345, so the check runs in a
// network namespace of its own (a loopback nobody else uses): the file starts itself again inside
// one. Skips unless run as root with rcu-sim built.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage, programDir, removeDir, simBinary, startBackend, startSim, waitFor } from "./harness.mjs";

const kTimeout = { timeout: 90000 };
const kNamespaceMark = "RCU_E2E_DEMO_NETNS";

function whyNotHere() {
  if (!simBinary || !existsSync(simBinary)) return "rcu-sim is not built";
  if (process.getuid?.() !== 0) return "needs root for a network namespace of its own";
  if (spawnSync("unshare", ["--version"]).status !== 0) return "unshare is missing";
  return false;
}

if (process.env[kNamespaceMark] !== "1") {
  describe("first run with the demo", () => {
    it("runs in a network namespace of its own", { ...kTimeout, skip: whyNotHere() }, async () => {
      const env = { ...process.env, [kNamespaceMark]: "1" };
      delete env.NODE_TEST_CONTEXT; // the inner run reports for itself
      const child = spawn("unshare", ["--net", "--", "sh", "-c", 'ip link set lo up && exec "$@"', "sh", process.execPath, "--test", fileURLToPath(import.meta.url)], {
        env,
        stdio: ["ignore", "pipe", "pipe"],
      });
      let out = "";
      child.stdout.on("data", (d) => (out += d));
      child.stderr.on("data", (d) => (out += d));
      const timer = setTimeout(() => child.kill("SIGKILL"), kTimeout.timeout - 5000);
      const code = await new Promise((res) => child.once("exit", (c, signal) => res(c ?? signal)));
      clearTimeout(timer);
      assert.equal(code, 0, out);
      assert.match(out, /^# pass 1$/m, out);
    });
  });
} else {
  describe("first run with the demo (in its own network namespace)", () => {
    let browser;
    let sim;
    let backend;
    let dir;
    const link = join(mkdtempSync(join(tmpdir(), "rcu-e2e-demo-")), "bus");

    before(async () => {
      browser = await launchBrowser();
      sim = await startSim(["--demo", "--link", link]);
      dir = programDir(); // no settings yet: a first start
      backend = await startBackend(dir, ["--demo"]);
    });
    after(async () => {
      await browser?.close();
      await backend?.stop();
      await sim?.stop();
      if (dir) removeDir(dir);
      removeDir(join(link, ".."));
    });

    it("finds the simulator's five hosts at the first 打开网络", kTimeout, async () => {
      const { page, errors } = await openPage(browser, backend);
      assert.equal(await page.locator("#rcu-workspace").isHidden(), false, "a first start shows the RCU workspace");
      assert.equal(await page.inputValue("#rcu-search-ip"), "127.0.0.1", "the demo start aims the search at the simulator");
      await page.click("#rcu-connect");
      const ports = () => page.$$eval("#rcu-host-rows tr[data-host]", (rows) => rows.map((r) => [r.cells[2].textContent, r.cells[5].textContent]));
      await waitFor(async () => (await ports()).length === 5, "five hosts listed").catch(async (err) => assert.fail(`${err.message}: ${JSON.stringify(await ports())}`));
      assert.deepEqual(await ports(), ["3341", "3342", "3343", "3344", "3345"].map((p) => ["127.0.0.1", p]));
      assert.deepEqual(errors, []);
      await page.close();
    });
  });
}
