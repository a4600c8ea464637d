// The read progress row under the workspace's tabs: the bar and the byte counts of the read
// that reports ("rcu-read-progress").

import { element } from "../../dom";
import type { RcuPanel, RcuTabContext } from "../context";
import { thousands } from "../numbers";

export const kProgressInitial = "尚无读取任务";

/** "8,800 / 10,240 B". */
export function readProgressLabel(read: number, total: number): string {
  return `${thousands(read)} / ${thousands(total)} B`;
}

export function mountReadProgress(el: HTMLElement, tab: RcuTabContext): RcuPanel {
  const bar = element("progress", { id: "rcu-progress", attrs: { max: "100", "aria-label": "读取进度" } });
  bar.value = 0;
  const label = element("span", { id: "rcu-progress-label", className: "read-progress-label", text: kProgressInitial });
  el.replaceChildren(element("div", { className: "read-progress" }, bar, label));
  tab.page.on("rcu-read-progress", (_id, read, total) => {
    bar.value = total > 0 ? (read / total) * 100 : 0;
    label.textContent = readProgressLabel(read, total);
  });
  return {};
}
