// The params and debug pages of the serial RCU host panel. Each builds its elements once and
// redraws from the panel's state; operations go back to the panel, which runs them.

import type { SerialHostModels, SerialHostRequest } from "../backend-api";
import type { Confirm } from "../confirm";
import { element } from "../dom";
import type { ActionRunner } from "../errors";
import { debugStateLine, kDebugAll, kDebugCategories, modelChange, type HostAction } from "./host-rules";

/** What the pages share of the panel. */
export interface HostPanelState {
  models: SerialHostModels | null;
  mac: string | null;
  debugMask: number | null;
  formOpen: boolean;
}

export interface HostPageDeps {
  state: HostPanelState;
  ready(): boolean;
  /** Runs an operation (no-op unless ready); rejects with its error. */
  operate(action: HostAction, extra?: Partial<SerialHostRequest>): Promise<void>;
  /** Sets the params page's status without an operation. */
  setStatus(text: string): void;
  /** Who the operations go to; a confirmed write runs only if it has not changed. */
  deviceKey(): string;
  port(): string;
  confirm: Confirm;
  run: ActionRunner;
}

export interface HostPageView {
  readonly element: HTMLElement;
  render(): void;
  /** Back to the state after a panel reset. */
  reset(): void;
  /** An operation's result was taken into the state. */
  applied?(action: HostAction): void;
}

function button(text: string, className = "button button--small"): HTMLButtonElement {
  const b = element("button", { className, text });
  b.type = "button";
  return b;
}

function value(label: string): { item: HTMLElement; dd: HTMLElement } {
  const dd = element("dd", { text: "—" });
  return { item: element("div", {}, element("dt", { text: label }), dd), dd };
}

/** Model names seen in this session (read or written), offered as suggestions. */
class Suggestions {
  readonly list: HTMLDataListElement;
  private seen = new Set<string>();
  constructor(id: string) {
    this.list = element("datalist", { id });
  }
  add(name: string | undefined): void {
    if (!name || this.seen.has(name)) return;
    this.seen.add(name);
    this.list.append(new Option(name, name));
  }
}

export function mountParamsPage(deps: HostPageDeps): HostPageView {
  const s = deps.state;
  const module = value("主机模块");
  const board = value("主板");
  const mac = value("MAC");
  const readModels = button("读取主机信息", "button button--small button--primary");
  const readMac = button("读取 MAC");
  const edit = button("编辑型号");
  const moduleSuggestions = new Suggestions("serial-host-module-models");
  const boardSuggestions = new Suggestions("serial-host-board-models");
  const moduleInput = element("input", { attrs: { type: "text", list: moduleSuggestions.list.id, maxlength: "63", spellcheck: "false", autocomplete: "off" } });
  const boardInput = element("input", { attrs: { type: "text", list: boardSuggestions.list.id, maxlength: "63", spellcheck: "false", autocomplete: "off" } });
  const write = button("写入并回读", "button button--small button--primary");
  const cancel = button("取消编辑");
  const field = (label: string, input: HTMLElement) => element("label", { className: "field" }, element("span", { className: "field-label", text: label }), input);
  const form = element(
    "div",
    { className: "host-model-form" },
    field("主机模块型号", moduleInput),
    field("主板型号", boardInput),
    write,
    cancel,
    moduleSuggestions.list,
    boardSuggestions.list,
  );
  const root = element(
    "div",
    { className: "host-page" },
    element("dl", { className: "facts host-facts" }, module.item, board.item, mac.item),
    element("div", { className: "host-actions" }, readModels, readMac, edit),
    form,
  );

  async function writeModels(): Promise<void> {
    const current = s.models;
    if (!current || !deps.ready()) return;
    const change = modelChange(current, moduleInput.value, boardInput.value);
    if (change.notes.length === 0) return deps.setStatus("型号未修改");
    const key = deps.deviceKey();
    const yes = await deps.confirm.ask("确认写入 RCU 型号？", `目标为 ${deps.port()} 直连的单台 RCU。${change.notes.join("，")}`);
    if (!yes || deps.deviceKey() !== key) return;
    // Only the changed members go; an absent member is left as it is on the host.
    await deps.operate("write-models", { Models: change.models as SerialHostModels });
  }

  root.addEventListener("click", (e) => {
    const b = (e.target as Element).closest("button");
    if (!b || b.disabled) return;
    if (b === readModels) void deps.run(() => deps.operate("read-models"));
    else if (b === readMac) void deps.run(() => deps.operate("read-mac"));
    else if (b === edit && s.models) {
      moduleInput.value = s.models.Module;
      boardInput.value = s.models.Board;
      s.formOpen = true;
      render();
      moduleInput.focus();
    } else if (b === cancel) {
      s.formOpen = false;
      render();
    } else if (b === write) void deps.run(writeModels);
  });

  function render(): void {
    const ready = deps.ready();
    module.dd.textContent = s.models ? s.models.Module || "—" : "—";
    board.dd.textContent = s.models ? s.models.Board || "—" : "—";
    mac.dd.textContent = s.mac ?? "—";
    moduleSuggestions.add(s.models?.Module);
    boardSuggestions.add(s.models?.Board);
    form.hidden = !s.formOpen;
    readModels.disabled = !ready;
    readMac.disabled = !ready;
    edit.disabled = !ready || !s.models || s.formOpen;
    write.disabled = !ready;
    for (const el of [moduleInput, boardInput]) el.disabled = !ready;
  }

  return { element: root, render, reset: render };
}

export function mountDebugPage(deps: HostPageDeps): HostPageView {
  const s = deps.state;
  const allOn = button("全部开启", "button button--small button--primary");
  const allOff = button("全部关闭");
  const boxes = kDebugCategories.map(({ key, label }) => {
    const box = element("input", { attrs: { type: "checkbox", "data-category": key } });
    return { box, label: element("label", { className: "check-label" }, box, label) };
  });
  const apply = button("应用类别");
  apply.title = "用勾选的类别替换主机当前调试输出设置";
  const categories = element(
    "details",
    { className: "host-debug-categories" },
    element("summary", { text: "按类别设置" }),
    element("div", { className: "host-debug-boxes" }, ...boxes.map((b) => b.label)),
    apply,
  );
  const stateLine = element("p", { id: "serial-host-debug-state", className: "host-debug-state" });
  const root = element("div", { className: "host-page" }, element("div", { className: "host-actions" }, allOn, allOff), categories, stateLine);

  const send = (mask: number) => void deps.run(() => deps.operate("set-debug", { DebugMask: mask }));
  root.addEventListener("click", (e) => {
    const b = (e.target as Element).closest("button");
    if (!b || b.disabled) return;
    if (b === allOn) send(kDebugAll);
    else if (b === allOff) send(0);
    else if (b === apply) send(boxes.reduce((mask, { box }, bit) => (box.checked ? mask | (1 << bit) : mask), 0));
  });

  function render(): void {
    const ready = deps.ready();
    for (const el of [allOn, allOff, apply]) el.disabled = !ready;
    for (const { box } of boxes) box.disabled = !ready;
    stateLine.textContent = debugStateLine(s.debugMask);
  }

  return {
    element: root,
    render,
    // The boxes follow the mask the host echoed.
    applied(action) {
      const mask = s.debugMask;
      if (action !== "set-debug" || mask === null) return;
      boxes.forEach(({ box }, bit) => (box.checked = (mask & (1 << bit)) !== 0));
    },
    reset() {
      for (const { box } of boxes) box.checked = false;
      categories.open = false;
      render();
    },
  };
}
