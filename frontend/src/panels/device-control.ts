// The device control panel: an RCU host's local outputs (relays, digital outputs, dimming
// channels, audio player). Mounted once for the serial host and once for the selected network
// host, each instance with its own state and its own sender; the host workspace tells it
// whether it may send, what the target is and whether something runs.

import type { DeviceControl, DeviceControlResult } from "../backend-api";
import { element } from "../dom";
import { errorText } from "../errors";
import {
  fieldNumber,
  kAudioFolders,
  kLoopLimit,
  loopLabel,
  OutputTracker,
  validateControl,
  type ControlKind,
  type SwitchKind,
} from "./device-control-model";

/** Hands a request to the backend; resolves once handed over, rejects when it was refused. */
export type ControlSender = (control: DeviceControl) => Promise<void>;

export interface DeviceControlPanel {
  readonly element: HTMLElement;
  setState(ready: boolean, targetText: string, busy: boolean, targetKey: string): void;
  /** The backend's outcome of a send. */
  complete(result: DeviceControlResult | null): void;
  /** Forgets every remembered output state. */
  reset(): void;
}

const kKinds: readonly { kind: ControlKind; label: string }[] = [
  { kind: "relay", label: "CSIO 继电器" },
  { kind: "do", label: "DO 输出" },
  { kind: "dimming", label: "C12 调光" },
  { kind: "music", label: "音频播放" },
];

const kSwitchNote = "点击对应回路立即下发；按钮表示最近发送状态，不代表设备实际状态。未操作的回路首次点击发送开启。";
const kLocalNote = "控制主机本地设备。发送完成不代表设备已执行；实际状态请结合设备确认。";

function button(text: string, attrs: Record<string, string>, className = "button button--small"): HTMLButtonElement {
  const b = element("button", { className, text, attrs });
  b.type = "button";
  return b;
}

/**
 * Builds the panel into `container` (its id names the instance, e.g. "rcu-device-control").
 * `warn` shows a refused request or a failed send in the banner.
 */
export function mountDeviceControl(container: HTMLElement, send: ControlSender, warn: (text: string) => void): DeviceControlPanel {
  const id = container.id || "device-control";
  const tracker = new OutputTracker();
  const view = { kind: "relay" as ControlKind, ready: false, busy: false, target: "" };
  const dimmingTicks = new Set<number>([1]);

  const target = element("p", { className: "control-target", text: "请选择 RCU 主机" });
  const kindBar = element("div", { className: "control-kinds", attrs: { role: "group", "aria-label": "控制类型" } });
  const kindButtons = kKinds.map(({ kind, label }) => button(label, { "data-kind": kind, "aria-pressed": "false" }, "segment-button"));
  kindBar.append(...kindButtons);

  const selectAll = button("全选", { "data-act": "all" });
  const clearAll = button("清空选择", { "data-act": "none" });
  const count = element("span", { className: "control-count" });
  const toolbar = element("div", { className: "control-toolbar" }, selectAll, clearAll, count);
  const loops = element("div", { className: "control-loops" });

  const brightness = element("input", { id: `${id}-brightness`, attrs: { type: "number", min: "0", max: "100", step: "1" } });
  brightness.value = "50";
  const presets = [0, 50, 100].map((p) => button(`${p}%`, { "data-brightness": String(p) }));
  const setDimming = button("设置选中回路亮度", { "data-act": "dimming" }, "button button--small button--primary");
  const dimming = element(
    "div",
    { className: "control-row" },
    element("label", { className: "field" }, element("span", { className: "field-label", text: "亮度 · %" }), brightness),
    ...presets,
    setDimming,
  );

  const folder = element("select", { id: `${id}-folder` });
  folder.append(...kAudioFolders.map((label, value) => new Option(`${value} · ${label}`, String(value))));
  const track = element("input", { id: `${id}-track`, attrs: { type: "number", min: "1", max: "9", step: "1" } });
  track.value = "1";
  const musicButtons = [
    button("播放", { "data-music": "play" }, "button button--small button--primary"),
    button("暂停", { "data-music": "pause" }),
    button("单曲播放", { "data-music": "single" }),
  ];
  const music = element(
    "div",
    { className: "control-row" },
    element("label", { className: "field" }, element("span", { className: "field-label", text: "播放文件夹" }), folder),
    element("label", { className: "field" }, element("span", { className: "field-label", text: "曲目编号" }), track),
    ...musicButtons,
  );
  const note = element("p", { className: "control-note" });
  const root = element("div", { className: "device-control" }, target, kindBar, toolbar, loops, dimming, music, note);
  container.replaceChildren(root);

  const sending = new Set<HTMLElement>([setDimming, ...musicButtons]);

  // ---- drawing ----
  function drawLoops(): void {
    const kind = view.kind;
    const limit = kLoopLimit[kind];
    const items: HTMLElement[] = [];
    for (let loop = 1; loop <= limit; loop++) {
      if (kind === "dimming") {
        const box = element("input", { attrs: { type: "checkbox", "data-loop": String(loop) } });
        box.checked = dimmingTicks.has(loop);
        items.push(element("label", { className: "control-tick" }, box, loopLabel(kind, loop)));
      } else {
        const b = button("", { "data-toggle": String(loop) }, "control-toggle");
        b.append(element("span", { className: "control-toggle-loop", text: loopLabel(kind, loop) }), element("span", { className: "control-toggle-state" }));
        items.push(b);
      }
    }
    loops.replaceChildren(...items);
    loops.dataset.kind = kind;
  }

  function render(): void {
    const kind = view.kind;
    const immediate = kind === "relay" || kind === "do";
    kindButtons.forEach((b) => {
      b.setAttribute("aria-pressed", String(b.dataset.kind === kind));
      b.disabled = view.busy;
    });
    toolbar.hidden = kind !== "dimming";
    loops.hidden = kind === "music";
    dimming.hidden = kind !== "dimming";
    music.hidden = kind !== "music";
    note.textContent = immediate ? kSwitchNote : kLocalNote;
    count.textContent = `已选 ${dimmingTicks.size} 路`;
    for (const el of [selectAll, clearAll, brightness, folder, track, ...presets]) el.disabled = view.busy;
    for (const el of sending) (el as HTMLButtonElement).disabled = !view.ready;
    for (const el of loops.querySelectorAll<HTMLInputElement>("input[data-loop]")) {
      el.checked = dimmingTicks.has(Number(el.dataset.loop));
      el.disabled = view.busy;
    }
    if (immediate) {
      const blocked = !view.ready || view.busy || tracker.pending !== null;
      for (const b of loops.querySelectorAll<HTMLButtonElement>("button[data-toggle]")) {
        const v = tracker.view(view.target, kind as SwitchKind, Number(b.dataset.toggle));
        b.lastElementChild!.textContent = v.text;
        b.setAttribute("aria-label", v.label);
        b.setAttribute("aria-pressed", v.pressed);
        b.title = v.title;
        b.disabled = blocked;
      }
    }
  }

  // ---- sending ----
  async function submit(control: DeviceControl): Promise<void> {
    validateControl(control);
    await send(control);
  }

  async function toggle(loop: number): Promise<void> {
    const kind = view.kind as SwitchKind;
    if (!view.ready || view.busy || tracker.pending) return;
    const action = tracker.nextAction(view.target, kind, loop);
    const control: DeviceControl = { Kind: kind, Action: action, Loops: [loop], Brightness: 0, Folder: 0, Track: 0 };
    validateControl(control);
    tracker.begin(view.target, kind, loop, action);
    render();
    try {
      await send(control);
    } catch (err) {
      tracker.complete(null);
      render();
      throw err;
    }
  }

  function act(target: HTMLElement): Promise<void> | void {
    if (target.dataset.kind) {
      view.kind = target.dataset.kind as ControlKind;
      drawLoops();
      return render();
    }
    if (target.dataset.toggle) return toggle(Number(target.dataset.toggle));
    if (target.dataset.brightness) {
      brightness.value = target.dataset.brightness;
      return;
    }
    if (target.dataset.music) {
      return submit({ Kind: "music", Action: target.dataset.music, Loops: [], Brightness: 0, Folder: fieldNumber(folder.value), Track: fieldNumber(track.value) });
    }
    switch (target.dataset.act) {
      case "all":
        for (let l = 1; l <= kLoopLimit.dimming; l++) dimmingTicks.add(l);
        return render();
      case "none":
        dimmingTicks.clear();
        return render();
      case "dimming":
        return submit({
          Kind: "dimming",
          Action: "set",
          Loops: [...dimmingTicks].sort((a, b) => a - b),
          Brightness: fieldNumber(brightness.value),
          Folder: 0,
          Track: 0,
        });
    }
  }

  root.addEventListener("click", (e) => {
    const b = (e.target as Element).closest<HTMLButtonElement>("button");
    if (!b || b.disabled) return;
    void (async () => {
      try {
        await act(b);
      } catch (err) {
        warn(errorText(err));
      }
    })();
  });
  loops.addEventListener("change", (e) => {
    const box = e.target as HTMLInputElement;
    const loop = Number(box.dataset.loop);
    if (!loop) return;
    if (box.checked) dimmingTicks.add(loop);
    else dimmingTicks.delete(loop);
    render();
  });

  drawLoops();
  render();
  return {
    element: root,
    setState(ready, targetText, busy, targetKey) {
      view.ready = ready;
      view.busy = busy;
      view.target = targetKey;
      target.textContent = targetText;
      target.title = targetText;
      render();
    },
    complete(result) {
      tracker.complete(result);
      render();
    },
    reset() {
      tracker.reset();
      render();
    },
  };
}
