import { describe, expect, it } from "vitest";
import type { AppApi } from "../src/backend-api";
import { createWindowOps } from "../src/window-ops";

function recordingApp(answers: Record<string, unknown> = {}) {
  const calls: unknown[][] = [];
  const app = new Proxy({} as AppApi, {
    get: (_t, name: string) => async (...args: unknown[]) => {
      calls.push([name, ...args]);
      return answers[name] ?? null;
    },
  });
  return { app, calls };
}

const win = { screenX: 37, innerWidth: 1280 } as Window;
const press = (button: number) => new MouseEvent("mousedown", { button });

describe("window operations", () => {
  it("reads the native window's position and maximised state from the shell", async () => {
    const { app } = recordingApp({ WindowGetPosition: { X: 120, Y: 40 }, WindowIsMaximised: true });
    await expect(createWindowOps(app, win, true).geometry()).resolves.toEqual({ x: 120, width: 1280, maximised: true });
  });

  it("reads a browser window's geometry from the browser", async () => {
    const { app, calls } = recordingApp();
    await expect(createWindowOps(app, win, false).geometry()).resolves.toEqual({ x: 37, width: 1280, maximised: false });
    expect(calls).toEqual([]);
  });

  it("starts drags with the pressed button in the native window only", async () => {
    const native = recordingApp();
    createWindowOps(native.app, win, true).startMove(press(0));
    createWindowOps(native.app, win, true).startResize("sw", press(0));
    const served = recordingApp();
    createWindowOps(served.app, win, false).startMove(press(0));
    await Promise.resolve();
    expect(native.calls).toEqual([["WindowStartMove", 0], ["WindowStartResize", "sw", 0]]);
    expect(served.calls).toEqual([]);
  });

  it("maps the buttons to the shell's methods", async () => {
    const { app, calls } = recordingApp();
    const ops = createWindowOps(app, win, true);
    await ops.minimise();
    await ops.toggleMaximise();
    await ops.quit();
    expect(calls).toEqual([["WindowMinimise"], ["WindowToggleMaximise"], ["Quit"]]);
  });
});
