// The SRAM tab ("SRAM 读取"): reads a range of the host's SRAM into a result and pages through
// its raw bytes as the backend's hex view, 4096 bytes at a time. Several results may be kept;
// "关闭结果" forgets one (its saved file stays).

import { element } from "../../dom";
import type { RcuPanel, RcuTabContext } from "../context";
import { savedLogOptions, savedSramOptions } from "../readout-options";
import { bindSessionEvents, currentSram, forgetSession, isReading, sramResults } from "../sessions";
import { fetchRawPage, hasNext, hasPrevious, kRawClosed, kRawHeader, kRawPageBytes, previousOffset, rawPageLine } from "./raw-page";

export const kSramNote = "只读取原始 SRAM 字节，不要求内容符合日志格式。";

function field(label: string, control: HTMLElement): HTMLLabelElement {
  return element("label", { className: "field" }, element("span", { className: "field-label", text: label }), control);
}

function button(id: string, text: string, className = "button"): HTMLButtonElement {
  return element("button", { id, className, text, attrs: { type: "button" } });
}

export function mountSramTab(el: HTMLElement, tab: RcuTabContext): RcuPanel {
  const { app } = tab.page;
  const state = tab.state;
  const saved = savedSramOptions((n) => tab.settingsMember(n));
  bindSessionEvents(state, tab.page.on, () => tab.changed());

  const address = element("input", { id: "rcu-sram-address", attrs: { type: "text", maxlength: "10", spellcheck: "false" } });
  address.value = saved.sramAddress;
  const length = element("input", { id: "rcu-sram-length", attrs: { type: "number", min: "1", max: "67108864", step: "1" } });
  length.value = String(saved.sramLength);
  const read = button("rcu-read-sram", "读取 SRAM", "button button--primary");
  const save = button("rcu-save-sram", "保存原始数据");
  const results = element("select", { id: "rcu-sram-session", attrs: { "aria-label": "SRAM 读取结果" } });
  const drop = button("rcu-drop-sram", "关闭结果");
  const raw = element("pre", { id: "rcu-raw", className: "raw-dump", text: kRawHeader });
  const pageLine = element("span", { id: "rcu-raw-page", className: "record-count", text: rawPageLine(0, 0) });
  const prev = button("rcu-raw-prev", "上一页");
  const next = button("rcu-raw-next", "下一页");

  el.classList.add("readout", "readout--sram");
  el.replaceChildren(
    element(
      "div",
      { className: "readout-toolbar" },
      field("起始地址 · HEX", address),
      field("读取字节数", length),
      read,
      save,
    ),
    element("p", { className: "readout-note", text: kSramNote }),
    element("div", { className: "readout-filters" }, results, drop, element("span", { className: "toolbar-gap" }), pageLine, prev, next),
    raw,
  );

  // What was last fetched, so that a render fetches only when the result, offset or status moved.
  let fetchedKey = "";

  function viewKey(): string {
    const s = currentSram(state);
    return s ? `${s.ID}|${state.rawOffset}|${s.Status}|${s.Read}` : "";
  }

  /** Fetches the shown page, unless there is no result or it is still being read. */
  function fetchPage(): void {
    const s = currentSram(state);
    if (!s || isReading(s)) return;
    fetchedKey = viewKey();
    void tab.run(() => fetchRawPage(state, (id, offset, len) => app.RCURaw(id, offset, len), (text) => (raw.textContent = text)));
  }

  function render(): void {
    const current = currentSram(state);
    const busy = tab.busy();
    address.disabled = busy;
    length.disabled = busy;
    read.disabled = !(state.opened && tab.selectedHost() && !busy);
    const list = sramResults(state);
    const optionsKey = list.map((s) => `${s.ID}\u0000${s.Name}\u0000${s.Status}`).join("\u0001");
    if (results.dataset.key !== optionsKey) {
      results.dataset.key = optionsKey;
      results.replaceChildren(...list.map((s) => new Option(`${s.Name} · ${s.Status}`, s.ID)));
    }
    results.value = current?.ID ?? "";
    results.disabled = list.length === 0;
    const locked = !current || isReading(current);
    save.disabled = locked;
    drop.disabled = locked;
    const readBytes = current?.Read ?? 0;
    pageLine.textContent = rawPageLine(state.rawOffset, readBytes);
    prev.disabled = locked || !hasPrevious(state.rawOffset);
    next.disabled = locked || !hasNext(state.rawOffset, readBytes);
    if (viewKey() !== fetchedKey) fetchPage();
  }

  function saveOptions(): void {
    tab.setSettingsMember("sramAddress", address.value);
    tab.setSettingsMember("sramLength", Number(length.value));
    tab.requestSave();
  }
  address.addEventListener("change", saveOptions);
  length.addEventListener("change", saveOptions);

  read.addEventListener("click", () => {
    const host = tab.selectedHost();
    if (!host) return;
    void tab.run(() =>
      tab.startTask(() =>
        app.RCURead({ HostID: host.ID, Kind: "sram", Address: address.value, Length: Math.floor(Number(length.value)), All: false, AutoSave: savedLogOptions((n) => tab.settingsMember(n)).autoSave }),
      ),
    );
  });
  results.addEventListener("change", () => {
    state.sramID = results.value;
    state.rawOffset = 0;
    render();
  });
  prev.addEventListener("click", () => {
    state.rawOffset = previousOffset(state.rawOffset);
    render();
  });
  next.addEventListener("click", () => {
    state.rawOffset += kRawPageBytes;
    render();
  });
  save.addEventListener("click", () => {
    const s = currentSram(state);
    if (s) void tab.run(() => app.RCUExport(s.ID, "dat"));
  });
  drop.addEventListener("click", () => {
    const s = currentSram(state);
    if (!s) return;
    void tab.run(async () => {
      await app.RCUDropSession(s.ID);
      forgetSession(state, s.ID);
      raw.textContent = kRawClosed;
      fetchedKey = "";
      tab.changed();
      render();
    });
  });
  tab.page.on("rcu-finished", () => {
    fetchedKey = "";
    render();
  });

  render();
  return {
    render,
    shown() {
      fetchedKey = "";
      render();
    },
  };
}
