// The register tools: group list, toolbar with counts, the field rows of the chosen group and
// the raw view ("按地址读写"). One module for both workspaces: the RCU workspace's registers tab
// (per-host caches, up to 35 raw offsets) and the serial host panel (up to 10) differ only in
// their element ids, texts, questions and in how an operation is sent, which the owner passes in.

import type { SerialHostRegister, SerialRegisterEdit, SerialRegisterField } from "../backend-api";
import type { Confirm } from "../confirm";
import { element } from "../dom";
import type { ActionRunner } from "../errors";
import { buildFieldRow, setGroupTick, type FieldRow } from "./register-field-editor";
import {
  fieldGroups,
  hex,
  kNetworkGroup,
  kRawGroup,
  normaliseFieldValue,
  overlapsCredentials,
  parseOffsets,
  parseRegisterValue,
  pendingTicked,
  registerBytes,
  setFieldEdit,
  type FieldState,
} from "./register-rules";

/** A register operation as both backends take it (the owner adds the target). */
export type RegisterOperation =
  | { Action: "read-register-fields"; FieldGroup: string; FieldIDs?: string[] }
  | { Action: "write-register-fields"; FieldEdits: SerialRegisterEdit[] }
  | { Action: "restart-network" }
  | { Action: "read-registers"; Offsets: number[] }
  | { Action: "write-register"; Offsets: number[]; Value: number };

/** Element ids of one instance (the end-to-end tests and the labels rely on them). */
export interface RegisterToolIds {
  group: string;
  selectAll: string;
  readSelected: string;
  read: string;
  readAll: string;
  write: string;
  reset: string;
  restart: string;
  reveal: string;
  rows: string;
  /** The status line inside the tools; empty when the owner shows the status elsewhere. */
  status: string;
  raw: string;
  offsets: string;
  value: string;
  rawRead: string;
  rawWrite: string;
  rawRows: string;
}

export interface RawViewTexts {
  offsetsPlaceholder: string;
  valuePlaceholder: string;
  readLabel: string;
  writeLabel: string;
  /** A help line under the inputs; empty for none. */
  help: string;
  headers: readonly [string, string, string];
  maxOffsets: number;
  offsetsError: string;
  writeError: string;
}

/** A confirmation question: title and text. */
export type Question = readonly [title: string, text: string];

export interface RegisterToolsOptions {
  ids: RegisterToolIds;
  raw: RawViewTexts;
  /** The note under the toolbar; empty for none. */
  note: string;
  /** Empty the raw inputs when the group changes (the RCU workspace does). */
  clearRawOnGroupChange: boolean;
  fields(): readonly SerialRegisterField[];
  /** The current target's field state; null without a target. */
  state(): FieldState | null;
  /** Who the operations go to; a confirmed operation runs only if it has not changed. */
  target(): string;
  ready(): boolean;
  /** The status line's text (named groups and raw view alike). */
  status(): string;
  rawResults(): readonly SerialHostRegister[];
  questions: {
    writeFields(fields: readonly SerialRegisterField[]): Question;
    restart(anyEdits: boolean): Question;
    /** `shown` is false when the value must not appear in the question. */
    rawWrite(offset: number, value: number, shown: boolean): Question;
  };
  /** Whether the raw write question may show the value at `offset`. */
  showsRawValue(offset: number): boolean;
  confirm: Confirm;
  run: ActionRunner;
  warn(text: string): void;
  /** Hands the operation to the backend (the owner sets its status and busy state). */
  send(op: RegisterOperation): Promise<void>;
  /** Any pending edit of the target in any group. */
  anyEdits(): boolean;
}

export interface RegisterTools {
  readonly element: HTMLElement;
  /** The chosen group ("@raw" for the raw view). */
  group(): string;
  /** Re-applies the enabling rules, counts and status without rebuilding the rows. */
  render(): void;
  /** Rebuilds the rows from the state (after results or a target change). */
  redraw(): void;
  /** Definitions arrived: fills the group list (first group chosen, "@raw" without any). */
  setFields(): void;
  /** The target changed or was reset: unticks "显示凭据", empties the raw inputs, redraws. */
  targetChanged(): void;
  /** Empties the raw inputs. */
  clearRaw(): void;
}

function button(id: string, text: string, className = "button button--small"): HTMLButtonElement {
  const b = element("button", { id, className, text });
  b.type = "button";
  return b;
}

export function mountRegisterTools(o: RegisterToolsOptions): RegisterTools {
  const ids = o.ids;
  const groupList = element("select", { id: ids.group, attrs: { "aria-label": "寄存器分组" } });
  const selectAll = element("input", { id: ids.selectAll, attrs: { type: "checkbox" } });
  const readSelected = button(ids.readSelected, "读取已选");
  const read = button(ids.read, "读取本组");
  const readAll = button(ids.readAll, "读取全部");
  readAll.title = "读取所有分组中定义的字段，忽略勾选状态";
  const write = button(ids.write, "写入已选修改", "button button--small button--primary");
  const reset = button(ids.reset, "撤销本组修改");
  const restart = button(ids.restart, "重启网络", "button button--small button--danger");
  const reveal = element("input", { id: ids.reveal, attrs: { type: "checkbox" } });
  const revealLabel = element("label", { className: "check-label" }, reveal, "显示凭据");

  const toolbar = element(
    "div",
    { className: "register-toolbar" },
    element("label", { className: "field register-group" }, element("span", { className: "field-label", text: "寄存器分组" }), groupList),
    element("label", { className: "check-label" }, selectAll, "本组全选"),
    readSelected,
    read,
    readAll,
    write,
    reset,
    restart,
    revealLabel,
  );
  const status = element("p", { className: "register-status", attrs: { role: "status" } });
  if (ids.status) status.id = ids.status;
  const note = element("p", { className: "register-note-line", text: o.note });
  note.hidden = o.note === "";
  const rows = element("div", { id: ids.rows, className: "register-rows" });
  const named = element("div", { className: "register-named" }, rows);

  // ---- raw view ----
  const offsets = element("input", { id: ids.offsets, attrs: { type: "text", placeholder: o.raw.offsetsPlaceholder, "aria-label": "寄存器偏移", spellcheck: "false" } });
  const value = element("input", { id: ids.value, attrs: { type: "text", placeholder: o.raw.valuePlaceholder, "aria-label": "寄存器值", spellcheck: "false", autocomplete: "off" } });
  value.maxLength = 10;
  const rawRead = button(ids.rawRead, o.raw.readLabel);
  const rawWrite = button(ids.rawWrite, o.raw.writeLabel, "button button--small button--primary");
  const rawBody = element("tbody", { id: ids.rawRows });
  const rawTable = element(
    "table",
    { className: "register-raw-table" },
    element("thead", {}, element("tr", {}, ...o.raw.headers.map((h) => element("th", { text: h })))),
    rawBody,
  );
  const raw = element(
    "div",
    { id: ids.raw, className: "register-raw" },
    element(
      "div",
      { className: "register-raw-inputs" },
      element("label", { className: "field" }, element("span", { className: "field-label", text: "偏移 · HEX" }), offsets),
      element("label", { className: "field" }, element("span", { className: "field-label", text: "值 · HEX" }), value),
      rawRead,
      rawWrite,
    ),
  );
  if (o.raw.help) raw.append(element("p", { className: "register-help", text: o.raw.help }));
  raw.append(element("div", { className: "table-wrap register-raw-wrap" }, rawTable));

  const root = element("div", { className: "register-tools" }, toolbar, status, note, named, raw);

  let rowsShown: FieldRow[] = [];
  let currentGroup = kRawGroup;

  const groupFields = (): SerialRegisterField[] => o.fields().filter((f) => f.Group === currentGroup);

  // ---- rendering ----
  function render(): void {
    const state = o.state();
    const ready = o.ready() && state !== null;
    const isRaw = currentGroup === kRawGroup;
    const fields = groupFields();
    const ticked = state ? fields.filter((f) => state.ticked.has(f.ID)).length : 0;
    const pending = state ? pendingTicked(fields, state).length : 0;
    const groupEdits = state ? fields.some((f) => f.ID in state.edits) : false;

    named.hidden = isRaw;
    raw.hidden = !isRaw;
    for (const el of [selectAll.parentElement!, readSelected, read, readAll, write, reset]) el.hidden = isRaw;
    restart.hidden = currentGroup !== kNetworkGroup;
    revealLabel.hidden = isRaw || !fields.some((f) => f.Protected);

    setGroupTick(selectAll, fields, state?.ticked ?? new Set());
    selectAll.disabled = !ready || fields.length === 0;
    readSelected.textContent = ticked > 0 ? `读取已选（${ticked}）` : "读取已选";
    readSelected.disabled = !ready || ticked === 0;
    read.disabled = !ready;
    readAll.disabled = !ready;
    write.textContent = pending > 0 ? `写入已选修改（${pending}）` : "写入已选修改";
    write.disabled = !ready || pending === 0;
    reset.disabled = !ready || !groupEdits;
    restart.disabled = !ready;
    reveal.disabled = !ready;
    for (const el of [offsets, value, rawRead, rawWrite]) el.disabled = !ready;

    for (const r of rowsShown) {
      const id = r.row.dataset.field!;
      r.tick.disabled = !ready;
      r.tick.checked = state?.ticked.has(id) ?? false;
      const read = state !== null && Object.prototype.hasOwnProperty.call(state.values, id);
      for (const input of r.inputs) input.disabled = !ready || !read;
    }

    if (ids.status) {
      status.textContent = o.status();
      status.hidden = status.textContent === "";
    } else status.hidden = true;
    renderRawResults();
  }

  function renderRawResults(): void {
    const results = o.rawResults();
    if (rawBody.childElementCount === results.length && rawBody.dataset.drawn === JSON.stringify(results)) return;
    rawBody.dataset.drawn = JSON.stringify(results);
    rawBody.replaceChildren(
      ...results.map((r) =>
        element("tr", {}, element("td", { text: `0x${hex(r.Offset, 4)}` }), element("td", { text: `0x${hex(r.Value, 8)}` }), element("td", { text: registerBytes(r.Value) })),
      ),
    );
  }

  function redraw(): void {
    const state = o.state();
    const ready = o.ready() && state !== null;
    rowsShown = [];
    if (state && currentGroup !== kRawGroup) {
      for (const field of groupFields()) {
        rowsShown.push(
          buildFieldRow({
            field,
            state,
            showCredentials: reveal.checked,
            ready,
            changed: (id, v) => {
              setFieldEdit(state, id, v);
              render();
            },
            ticked: (id, on) => {
              if (on) state.ticked.add(id);
              else state.ticked.delete(id);
              render();
            },
            warn: o.warn,
          }),
        );
      }
    }
    if (rowsShown.length > 0) rows.replaceChildren(...rowsShown.map((r) => r.row));
    else rows.replaceChildren(element("p", { className: "register-empty", text: state ? "本组没有字段。" : "请先选择目标。" }));
    render();
  }

  function clearRaw(): void {
    offsets.value = "";
    value.value = "";
  }

  // ---- operations ----
  /** Runs `op` after `question` was answered "继续", if target, group and readiness held. */
  async function confirmed(question: Question, op: RegisterOperation, before?: () => void): Promise<void> {
    const target = o.target();
    const group = currentGroup;
    if (!(await o.confirm.ask(question[0], question[1]))) return;
    if (o.target() !== target || currentGroup !== group || !o.ready()) return;
    before?.();
    await o.send(op);
  }

  async function writeFields(): Promise<void> {
    const state = o.state();
    if (!state || !o.ready()) return;
    const fields = pendingTicked(groupFields(), state);
    if (fields.length === 0) return;
    const edits = fields.map((f) => ({ ID: f.ID, Value: normaliseFieldValue(f, state.edits[f.ID]!) }));
    await confirmed(o.questions.writeFields(fields), { Action: "write-register-fields", FieldEdits: edits });
  }

  async function rawWriteOp(): Promise<void> {
    if (!o.ready()) return;
    let list: number[] = [];
    try {
      list = parseOffsets(offsets.value, 1, o.raw.writeError);
    } catch {
      throw new Error(o.raw.writeError);
    }
    const v = parseRegisterValue(value.value);
    if (v === null) throw new Error(o.raw.writeError);
    const offset = list[0]!;
    const shown = o.showsRawValue(offset);
    // A credential value does not stay on the screen once it is on its way.
    const hide = overlapsCredentials(offset) ? () => (value.value = "") : undefined;
    await confirmed(o.questions.rawWrite(offset, v, shown), { Action: "write-register", Offsets: [offset], Value: v }, hide);
  }

  function act(id: string): Promise<void> | void {
    const state = o.state();
    if (!state || !o.ready()) return;
    switch (id) {
      case ids.readSelected: {
        const chosen = groupFields().filter((f) => state.ticked.has(f.ID)).map((f) => f.ID);
        if (chosen.length > 0) return o.send({ Action: "read-register-fields", FieldGroup: currentGroup, FieldIDs: chosen });
        return;
      }
      case ids.read:
        return o.send({ Action: "read-register-fields", FieldGroup: currentGroup });
      case ids.readAll:
        return o.send({ Action: "read-register-fields", FieldGroup: "" });
      case ids.write:
        return writeFields();
      case ids.reset:
        for (const f of groupFields()) delete state.edits[f.ID];
        return redraw();
      case ids.restart:
        return confirmed(o.questions.restart(o.anyEdits()), { Action: "restart-network" });
      case ids.rawRead:
        return o.send({ Action: "read-registers", Offsets: parseOffsets(offsets.value, o.raw.maxOffsets, o.raw.offsetsError) });
      case ids.rawWrite:
        return rawWriteOp();
    }
  }

  root.addEventListener("click", (e) => {
    const b = (e.target as Element).closest<HTMLButtonElement>("button[id]");
    if (b && !b.disabled) void o.run(() => act(b.id));
  });
  selectAll.addEventListener("change", () => {
    const state = o.state();
    if (!state) return;
    for (const f of groupFields()) {
      if (selectAll.checked) state.ticked.add(f.ID);
      else state.ticked.delete(f.ID);
    }
    render();
  });
  reveal.addEventListener("change", redraw);
  groupList.addEventListener("change", () => {
    currentGroup = groupList.value;
    reveal.checked = false;
    if (o.clearRawOnGroupChange) clearRaw();
    redraw();
  });

  function setFields(): void {
    const groups = fieldGroups(o.fields());
    groupList.replaceChildren(...groups.map((g) => new Option(g, g)), new Option("按地址读写", kRawGroup));
    currentGroup = groups.includes(currentGroup) ? currentGroup : (groups[0] ?? kRawGroup);
    groupList.value = currentGroup;
    redraw();
  }

  setFields();
  return {
    element: root,
    group: () => currentGroup,
    render,
    redraw,
    setFields,
    targetChanged() {
      reveal.checked = false;
      clearRaw();
      redraw();
    },
    clearRaw,
  };
}
