// The device profile editor ("设备配置"): one row per device type with its data length and
// block length. Rows are edited in the dialog only; "保存配置" sends them all at once. The type
// is read and typed in HEX, as in the device table, so a type copied from there means the same.

import type { AppApi, Profile } from "../backend-api";
import { errorText } from "../errors";
import { button } from "./card";
import { hexByte, parseHexByte } from "./state";

export interface ProfileDialog {
  /** Opens the dialog with `profiles`; `alert` shows a problem met while reading them. */
  open(profiles: readonly Profile[], alert?: string): void;
}

export interface ProfileDialogDeps {
  app: AppApi;
  /** The saved rows became the page's profiles. */
  saved(profiles: Profile[]): void;
}

const kNewRow: Profile = { DeviceType: 0, Name: "", DataLength: 256, BlockLength: 512, Protocol: "VXA_Bootloader" };

export function mountProfileDialog(deps: ProfileDialogDeps): ProfileDialog {
  const root = document.createElement("div");
  root.id = "profile-dialog";
  root.className = "modal";
  root.hidden = true;
  root.setAttribute("role", "dialog");
  root.setAttribute("aria-modal", "true");
  root.setAttribute("aria-labelledby", "profile-title");
  root.innerHTML = `
    <div class="modal-card modal-card--profiles">
      <h2 id="profile-title" class="modal-title">设备配置</h2>
      <p class="modal-text">按设备类型设置固件分包与校验参数。</p>
      <div class="profile-table-wrap">
        <table class="profile-table">
          <thead><tr><th>设备类型</th><th>设备名称</th><th>数据长度</th><th>块校验长度</th><th></th></tr></thead>
          <tbody></tbody>
        </table>
      </div>
      <p class="profile-alert" role="alert" hidden></p>
      <div class="modal-actions modal-actions--split">
        <button type="button" class="button" data-profile="add">添加设备类型</button>
        <span class="modal-actions-gap"></span>
        <button type="button" class="button" data-profile="close">关闭</button>
        <button type="button" class="button button--primary" data-profile="save">保存配置</button>
      </div>
    </div>`;
  document.body.append(root);
  const tbody = root.querySelector("tbody")!;
  const alert = root.querySelector<HTMLElement>(".profile-alert")!;
  const save = root.querySelector<HTMLButtonElement>("[data-profile='save']")!;
  let returnFocus: HTMLElement | null = null;

  function cell(input: HTMLInputElement | HTMLButtonElement): HTMLTableCellElement {
    const td = document.createElement("td");
    td.append(input);
    return td;
  }

  function input(type: string, field: string, value: string | number, label: string): HTMLInputElement {
    const i = document.createElement("input");
    i.type = type;
    i.dataset.field = field;
    i.value = String(value);
    i.setAttribute("aria-label", label);
    i.autocomplete = "off";
    return i;
  }

  function addRow(p: Profile): void {
    const tr = document.createElement("tr");
    tr.append(
      cell(input("text", "DeviceType", hexByte(p.DeviceType), "设备类型（十六进制）")),
      cell(input("text", "Name", p.Name, "设备名称")),
      cell(input("number", "DataLength", p.DataLength, "数据长度")),
      cell(input("number", "BlockLength", p.BlockLength, "块校验长度")),
      cell(button("删除", { "data-profile": "delete" }, "button button--small button--quiet")),
    );
    tbody.append(tr);
  }

  const number = (tr: Element, field: string) => {
    const v = tr.querySelector<HTMLInputElement>(`[data-field='${field}']`)!.value;
    return v.trim() === "" ? 0 : Number(v);
  };

  /** The rows as profiles, or the text that says why a row's type cannot be read. */
  function rows(): Profile[] | string {
    const types = [...tbody.rows].map((tr) => parseHexByte(tr.querySelector<HTMLInputElement>("[data-field='DeviceType']")!.value));
    if (types.includes(null)) return "设备类型须为十六进制数，如 0x1A";
    return [...tbody.rows].map((tr, i) => ({
      Protocol: "VXA_Bootloader",
      DeviceType: types[i]!,
      Name: tr.querySelector<HTMLInputElement>("[data-field='Name']")!.value,
      DataLength: number(tr, "DataLength"),
      BlockLength: number(tr, "BlockLength"),
    }));
  }

  function showAlert(text: string): void {
    alert.textContent = text;
    alert.hidden = text === "";
  }

  function close(): void {
    if (root.hidden) return;
    root.hidden = true;
    document.removeEventListener("keydown", onKey, true);
    returnFocus?.focus();
  }

  async function saveRows(): Promise<void> {
    const profiles = rows();
    if (typeof profiles === "string") return showAlert(profiles);
    save.disabled = true;
    showAlert("");
    try {
      await deps.app.SaveProfiles({ Version: 1, Profiles: profiles });
    } catch (err) {
      showAlert(errorText(err));
      return;
    } finally {
      save.disabled = false;
    }
    close();
    deps.saved(profiles);
  }

  function onKey(e: KeyboardEvent): void {
    if (e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    close();
  }

  root.addEventListener("click", (e) => {
    const b = (e.target as Element).closest<HTMLButtonElement>("[data-profile]");
    switch (b?.dataset.profile) {
      case "add":
        addRow(kNewRow);
        tbody.rows[tbody.rows.length - 1]!.querySelector("input")!.focus();
        return;
      case "delete":
        b.closest("tr")!.remove();
        return;
      case "close":
        return close();
      case "save":
        return void saveRows();
    }
  });

  return {
    open(profiles, problem = "") {
      returnFocus = document.activeElement instanceof HTMLElement ? document.activeElement : null;
      tbody.replaceChildren();
      for (const p of profiles) addRow(p);
      showAlert(problem);
      root.hidden = false;
      document.addEventListener("keydown", onKey, true);
      (tbody.querySelector("input") ?? save).focus();
    },
  };
}
