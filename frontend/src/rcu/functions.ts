// The function area under the splitter: the heading with the selected host, the task line and
// "停止任务", the tab bar, the read progress row and one panel per tab (`#rcu-tab-<name>`).

import { element } from "../dom";
import { button } from "../serial/card";
import { kRcuTabs, type RcuTabName } from "./state";

export interface FunctionArea {
  element: HTMLElement;
  target: HTMLElement;
  taskLine: HTMLElement;
  stopButton: HTMLButtonElement;
  readProgress: HTMLElement;
  panels: Record<RcuTabName, HTMLElement>;
  /** Marks `tab` in the bar and shows its panel. */
  select(tab: RcuTabName): void;
}

export function buildFunctionArea(choose: (tab: RcuTabName) => void): FunctionArea {
  const target = element("h2", { id: "rcu-target", className: "rcu-target", text: "请选择 RCU 主机" });
  const taskLine = element("span", { id: "rcu-task", className: "task-line rcu-task", attrs: { role: "status" } });
  const stopButton = button("停止任务", { id: "rcu-stop" }, "button button--small button--danger");
  stopButton.hidden = true;
  const bar = element("div", { className: "rcu-tabs", attrs: { role: "tablist", "aria-label": "主机功能" } });
  const panels = {} as Record<RcuTabName, HTMLElement>;
  const holder = element("div", { className: "rcu-panels" });
  for (const { name, label } of kRcuTabs) {
    const tab = button(label, {
      id: `rcu-tabbutton-${name}`,
      role: "tab",
      "data-tab": name,
      "aria-controls": `rcu-tab-${name}`,
      "aria-selected": "false",
    }, "rcu-tab");
    bar.append(tab);
    panels[name] = element("div", {
      id: `rcu-tab-${name}`,
      className: "rcu-panel",
      attrs: { role: "tabpanel", "aria-labelledby": `rcu-tabbutton-${name}` },
    });
    panels[name].hidden = true;
    holder.append(panels[name]);
  }
  const readProgress = element("div", { id: "rcu-read-progress", className: "rcu-read-progress" });
  const root = element(
    "section",
    { id: "rcu-functions", className: "card rcu-functions", attrs: { "aria-label": "主机功能" } },
    element("header", { className: "rcu-functions-head" }, target, taskLine, stopButton),
    bar,
    readProgress,
    holder,
  );

  bar.addEventListener("click", (e) => {
    const tab = (e.target as Element).closest<HTMLElement>("[data-tab]");
    if (tab) choose(tab.dataset.tab as RcuTabName);
  });
  // Arrow keys cycle through the tabs, Home and End jump to the first and last; the focus follows.
  bar.addEventListener("keydown", (e) => {
    const tabs = [...bar.querySelectorAll<HTMLElement>("[data-tab]")];
    const at = tabs.indexOf(document.activeElement as HTMLElement);
    const moves: Record<string, number> = { ArrowRight: at + 1, ArrowLeft: at - 1 + tabs.length, Home: 0, End: tabs.length - 1 };
    if (at < 0 || !(e.key in moves)) return;
    e.preventDefault();
    const next = tabs[moves[e.key]! % tabs.length]!;
    next.focus();
    choose(next.dataset.tab as RcuTabName);
  });

  return {
    element: root,
    target,
    taskLine,
    stopButton,
    readProgress,
    panels,
    select(tab) {
      for (const b of bar.querySelectorAll<HTMLElement>("[data-tab]")) {
        const on = b.dataset.tab === tab;
        b.setAttribute("aria-selected", String(on));
        b.tabIndex = on ? 0 : -1;
      }
      for (const { name } of kRcuTabs) panels[name].hidden = name !== tab;
    },
  };
}
