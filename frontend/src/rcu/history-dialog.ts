// The history dialog ("历史记录"): the saved read-outs of the history folder, those of the
// selected host first of all, each reopened into a session with one click; with several files
// listed, "查看全部历史文件" merges their records into one session.

import type { AppApi, RCUHistoryFile, RCUSession } from "../backend-api";
import { element } from "../dom";
import type { ActionRunner } from "../errors";
import { historyListing, macKey } from "./history-list";
import { thousands } from "./numbers";

export const kNoHistory = "当前主机暂无历史文件。";

export interface HistoryDialog {
  /** Saves the settings (the folder is one of them), reads the list and opens the dialog. */
  open(): Promise<void>;
}

export interface HistoryDialogDeps {
  app: AppApi;
  run: ActionRunner;
  saveNow(): Promise<void>;
  /** The selected host's MAC text; "" without a host or MAC. */
  hostMac(): string;
  /** A session came back: `path` is the reloaded file, "" for the merged history. */
  loaded(session: RCUSession, path: string): void;
}

export function mountHistoryDialog(deps: HistoryDialogDeps): HistoryDialog {
  const folder = element("p", { id: "rcu-history-folder", className: "history-folder" });
  const showAll = element("input", { id: "rcu-history-all", attrs: { type: "checkbox" } });
  const list = element("div", { id: "rcu-history-files", className: "history-files" });
  const close = element("button", { className: "button", text: "关闭", attrs: { type: "button" } });
  const root = element(
    "div",
    { id: "rcu-history-dialog", className: "modal", attrs: { role: "dialog", "aria-modal": "true", "aria-labelledby": "rcu-history-title" } },
    element(
      "div",
      { className: "modal-card modal-card--history" },
      element("h2", { id: "rcu-history-title", className: "modal-title", text: "历史记录" }),
      folder,
      element("label", { className: "check" }, showAll, "显示其他主机的历史文件"),
      list,
      element("div", { className: "modal-actions" }, close),
    ),
  );
  root.hidden = true;
  document.body.append(root);

  let files: RCUHistoryFile[] = [];
  let loading = false;
  let returnFocus: HTMLElement | null = null;

  function fileButton(text: string, action: () => Promise<void>): HTMLButtonElement {
    const b = element("button", { className: "history-file", text, attrs: { type: "button" } });
    b.addEventListener("click", () => void load(action));
    return b;
  }

  function draw(): void {
    const mac = deps.hostMac();
    const listing = historyListing(files, mac, showAll.checked);
    const buttons: HTMLElement[] = [];
    if (listing.mergeAll) {
      const merged = fileButton("查看全部历史文件", async () => {
        deps.loaded(await deps.app.RCUHistoryAll(showAll.checked ? "" : macKey(mac)), "");
      });
      merged.classList.add("history-file--all");
      buttons.push(merged);
    }
    for (const f of listing.files) {
      buttons.push(
        fileButton(`${f.Name} · ${thousands(f.Size)} B`, async () => {
          deps.loaded(await deps.app.RCULoadHistory(f.Path), f.Path);
        }),
      );
    }
    if (buttons.length === 0) buttons.push(element("p", { className: "history-empty", text: kNoHistory }));
    list.replaceChildren(...buttons);
  }

  // One load at a time; the dialog closes when it succeeds and stays open with the error otherwise.
  async function load(action: () => Promise<void>): Promise<void> {
    if (loading) return;
    loading = true;
    root.setAttribute("aria-busy", "true");
    try {
      let ok = false;
      await deps.run(async () => {
        await action();
        ok = true;
      });
      if (ok) hide();
    } finally {
      loading = false;
      root.removeAttribute("aria-busy");
    }
  }

  function hide(): void {
    if (root.hidden) return;
    root.hidden = true;
    document.removeEventListener("keydown", onKey, true);
    returnFocus?.focus();
  }

  function onKey(e: KeyboardEvent): void {
    if (e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    hide();
  }

  showAll.addEventListener("change", draw);
  close.addEventListener("click", hide);

  return {
    async open() {
      await deps.run(async () => {
        await deps.saveNow();
        const [found, dir] = await Promise.all([deps.app.RCUHistory(), deps.app.RCUDirectory()]);
        files = found ?? [];
        folder.textContent = dir;
        draw();
        returnFocus = document.activeElement instanceof HTMLElement ? document.activeElement : null;
        root.hidden = false;
        document.addEventListener("keydown", onKey, true);
        close.focus();
      });
    },
  };
}
