// The title bar and what it switches: the workspaces, the view of the serial workspace, the
// colour theme, the two status pills and the window buttons. The bar is the window's drag
// region (its buttons, the view menu and the pills are not); a double click maximises.

import type { ActionRunner } from "./errors";
import { isRecord, section, type SettingsStore } from "./settings";
import type { ResizeEdge, WindowOps } from "./window-ops";

export type WorkspaceName = "burning" | "network";
export type Theme = "light" | "dark";
/** Serial workspace view; empty after a manual collapse or restore of a pane. */
export type View = "full" | "communication" | "upgrade" | "";

export interface Frame {
  readonly workspace: WorkspaceName;
  readonly theme: Theme;
  readonly view: View;
  showWorkspace(name: WorkspaceName, save?: boolean): void;
  /** Marks `view` in the menu without applying it (the serial workspace after a collapse). */
  markView(view: View): void;
  /** Called with the view the user chose from the menu, after it has been marked. */
  onViewChosen(fn: (view: View) => void): void;
  /** Called each time `name` is shown. */
  onWorkspaceShown(name: WorkspaceName, fn: () => void): void;
  setLinkStatus(text: string, connected: boolean): void;
  setNetworkStatus(text: string, open: boolean): void;
}

export interface FrameDeps {
  settings: SettingsStore;
  window: WindowOps;
  run: ActionRunner;
}

const kDragThresholdPx = 3;

// Parts of the bar that are controls, not drag handles.
const kNoDrag = "button, input, select, a, #view-menu, .pill";

export function mountFrame(doc: Document, deps: FrameDeps): Frame {
  const el = {
    root: doc.documentElement,
    bar: doc.getElementById("titlebar")!,
    showBurning: doc.getElementById("show-burning")!,
    showRcu: doc.getElementById("show-rcu")!,
    serial: doc.getElementById("serial-workspace")!,
    rcu: doc.getElementById("rcu-workspace")!,
    viewMenu: doc.getElementById("view-menu")!,
    viewButton: doc.getElementById("view-menu-button")!,
    viewList: doc.getElementById("view-menu-list")!,
    linkPill: doc.getElementById("status")!,
    networkPill: doc.getElementById("rcu-status")!,
  };
  const saved = deps.settings.loaded;
  // A first start (nothing saved) opens the RCU workspace.
  let workspace: WorkspaceName = isRecord(saved.network) && saved.network.workspace === "burning" ? "burning" : "network";
  let theme: Theme = saved.theme === "dark" ? "dark" : "light";
  let view: View = typeof saved.view === "string" ? (saved.view as View) : "full";
  const viewListeners: ((view: View) => void)[] = [];
  const shownListeners: Record<WorkspaceName, (() => void)[]> = { burning: [], network: [] };

  deps.settings.contribute((d) => {
    d.theme = theme;
    d.view = view;
    section(d, "network").workspace = workspace;
  });

  function applyTheme(): void {
    el.root.dataset.theme = theme;
  }

  function markView(next: View): void {
    view = next;
    for (const item of el.viewList.querySelectorAll<HTMLElement>("[data-view]")) {
      item.setAttribute("aria-checked", String(item.dataset.view === view));
    }
  }

  function showWorkspace(name: WorkspaceName, save = true): void {
    workspace = name;
    const serial = name === "burning";
    el.serial.hidden = !serial;
    el.viewMenu.hidden = !serial;
    el.rcu.hidden = serial;
    if (!serial) closeMenu();
    el.showBurning.setAttribute("aria-pressed", String(serial));
    el.showRcu.setAttribute("aria-pressed", String(!serial));
    for (const fn of shownListeners[name]) fn();
    if (save) deps.settings.request();
  }

  // A settings save still waiting for its debounce is written before the window goes.
  async function closeWindow(): Promise<void> {
    try {
      await deps.settings.flush();
    } finally {
      await deps.window.quit();
    }
  }

  function setPill(pill: HTMLElement, text: string, on: boolean): void {
    pill.textContent = text;
    pill.classList.toggle("is-on", on);
  }

  function menuOpen(): boolean {
    return !el.viewList.hidden;
  }

  function openMenu(): void {
    el.viewList.hidden = false;
    el.viewButton.setAttribute("aria-expanded", "true");
    const checked = el.viewList.querySelector<HTMLElement>("[aria-checked='true']");
    (checked ?? el.viewList.querySelector<HTMLElement>("[data-view]"))?.focus();
  }

  function closeMenu(refocus = false): void {
    if (!menuOpen()) return;
    el.viewList.hidden = true;
    el.viewButton.setAttribute("aria-expanded", "false");
    if (refocus) el.viewButton.focus();
  }

  function chooseView(next: View): void {
    closeMenu(true);
    markView(next);
    for (const fn of viewListeners) fn(next);
    deps.settings.request();
  }

  // Arrow keys walk the menu items; Escape closes the menu.
  function onMenuKey(e: KeyboardEvent): void {
    if (e.key === "Escape") {
      e.preventDefault();
      closeMenu(true);
      return;
    }
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    const items = [...el.viewList.querySelectorAll<HTMLElement>("[data-view]")];
    const at = items.indexOf(doc.activeElement as HTMLElement);
    const step = e.key === "ArrowDown" ? 1 : -1;
    items[(at + step + items.length) % items.length]?.focus();
  }

  el.bar.addEventListener("click", (e) => {
    const target = (e.target as Element).closest<HTMLElement>("[data-action], [data-view]");
    if (!target) return;
    if (target.dataset.view !== undefined) return chooseView(target.dataset.view as View);
    switch (target.dataset.action) {
      case "show-burning":
        return showWorkspace("burning");
      case "show-rcu":
        return showWorkspace("network");
      case "view-menu":
        return menuOpen() ? closeMenu() : openMenu();
      case "theme":
        theme = theme === "light" ? "dark" : "light";
        applyTheme();
        return deps.settings.request();
      case "minimise":
        return void deps.run(() => deps.window.minimise());
      case "maximise":
        return void deps.run(() => deps.window.toggleMaximise());
      case "close":
        return void deps.run(closeWindow);
    }
  });

  el.bar.addEventListener("dblclick", (e) => {
    if ((e.target as Element).closest("button, #view-menu")) return;
    void deps.run(() => deps.window.toggleMaximise());
  });

  // The move starts once the pressed pointer has travelled a little, so that clicks and
  // double clicks on the bar still reach the page.
  let pressedAt: { x: number; y: number } | null = null;
  el.bar.addEventListener("mousedown", (e) => {
    const onControl = (e.target as Element).closest(kNoDrag) !== null;
    pressedAt = e.button === 0 && !onControl ? { x: e.screenX, y: e.screenY } : null;
  });
  doc.addEventListener("mousemove", (e) => {
    if (!pressedAt) return;
    if ((e.buttons & 1) === 0) pressedAt = null;
    else if (Math.hypot(e.screenX - pressedAt.x, e.screenY - pressedAt.y) >= kDragThresholdPx) {
      pressedAt = null;
      deps.window.startMove(e);
    }
  });
  doc.addEventListener("mouseup", () => (pressedAt = null));

  doc.querySelector(".resize-grips")?.addEventListener("mousedown", (e) => {
    const edge = (e.target as HTMLElement).dataset.edge as ResizeEdge | undefined;
    if (edge && (e as MouseEvent).button === 0) deps.window.startResize(edge, e as MouseEvent);
  });
  el.viewMenu.addEventListener("keydown", onMenuKey);
  doc.addEventListener("pointerdown", (e) => {
    if (menuOpen() && !el.viewMenu.contains(e.target as Node)) closeMenu();
  });

  if (deps.window.native) el.root.dataset.shell = "native";
  applyTheme();
  markView(view);

  return {
    get workspace() {
      return workspace;
    },
    get theme() {
      return theme;
    },
    get view() {
      return view;
    },
    showWorkspace,
    markView,
    onViewChosen: (fn) => void viewListeners.push(fn),
    onWorkspaceShown: (name, fn) => void shownListeners[name].push(fn),
    setLinkStatus: (text, connected) => setPill(el.linkPill, text, connected),
    setNetworkStatus: (text, open) => setPill(el.networkPill, text, open),
  };
}
