import { describe, expect, it, vi } from "vitest";
import type { SerialRegisterField } from "../src/backend-api";
import { buildFieldRow, fieldNote } from "../src/panels/register-field-editor";
import { emptyFieldState, setFieldEdit, type FieldState } from "../src/panels/register-rules";

function field(over: Partial<SerialRegisterField>): SerialRegisterField {
  return { ID: "ip", Group: "网络", Name: "主机 IP 配置值", Format: "ip", Hint: "", Offset: 0, Width: 4, ReadOnly: false, Protected: false, ...over };
}

function row(f: SerialRegisterField, values: Record<string, string> = { [f.ID]: "" }, extra: Partial<{ showCredentials: boolean; ready: boolean }> = {}) {
  const state: FieldState = emptyFieldState();
  state.values = { ...values };
  const warn = vi.fn();
  const built = buildFieldRow({
    field: f,
    state,
    showCredentials: extra.showCredentials ?? false,
    ready: extra.ready ?? true,
    changed: (id, v) => setFieldEdit(state, id, v),
    ticked: () => undefined,
    warn,
  });
  document.body.replaceChildren(built.row);
  return { ...built, state, warn };
}

function type(input: HTMLInputElement, text: string): void {
  input.value = text;
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

function paste(input: HTMLInputElement, text: string): Event {
  const e = new Event("paste", { bubbles: true, cancelable: true });
  Object.defineProperty(e, "clipboardData", { value: { getData: () => text } });
  input.dispatchEvent(e);
  return e;
}

function key(input: HTMLInputElement, k: string): KeyboardEvent {
  const e = new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true });
  input.dispatchEvent(e);
  return e;
}

describe("ip segments", () => {
  it("keep only up to three digits as typed and mark the row pending", () => {
    const { inputs, state, row: r } = row(field({}), { ip: "10.0.0.1" });
    expect(inputs.map((i) => i.value)).toEqual(["10", "0", "0", "1"]);
    type(inputs[3]!, "2a5x9");
    expect(inputs[3]!.value).toBe("259");
    expect(state.edits).toEqual({ ip: "10.0.0.259" });
    expect(r.classList.contains("is-pending")).toBe(true);
    type(inputs[3]!, "1");
    expect(state.edits).toEqual({});
    expect(r.classList.contains("is-pending")).toBe(false);
  });

  it("move on at '.'", () => {
    const { inputs } = row(field({}), { ip: "10.0.0.1" });
    inputs[0]!.focus();
    const e = key(inputs[0]!, ".");
    expect(e.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(inputs[1]);
  });

  it.each([
    ["192.168.001.020", ["192", "168", "1", "20"], false],
    ["300.1.1.1", ["10", "0", "0", "1"], true],
    ["1.2.3", ["10", "0", "0", "1"], true],
  ])("pasting %j", (text, segments, refused) => {
    const { inputs, warn } = row(field({}), { ip: "10.0.0.1" });
    const e = paste(inputs[2]!, text);
    expect(e.defaultPrevented).toBe(true);
    expect(inputs.map((i) => i.value)).toEqual(segments);
    if (refused) expect(warn).toHaveBeenCalledWith("请输入有效的 IPv4 地址，每段为 0～255");
    else expect(warn).not.toHaveBeenCalled();
  });

  it("a paste without '.' is ordinary typing", () => {
    const { inputs } = row(field({}), { ip: "10.0.0.1" });
    expect(paste(inputs[0]!, "12").defaultPrevented).toBe(false);
  });
});

describe("mac segments", () => {
  const mac = field({ ID: "mac", Name: "MAC 地址", Format: "mac", Offset: 0x14 });

  it("show the fixed prefix and keep two upper-case hex digits as typed", () => {
    const { inputs, state, row: r } = row(mac, { mac: "34:D0:01:02:03:04" });
    expect(inputs).toHaveLength(4);
    expect(r.querySelectorAll(".segment-fixed")).toHaveLength(2);
    type(inputs[0]!, "zab7");
    expect(inputs[0]!.value).toBe("AB");
    expect(state.edits).toEqual({ mac: "34:D0:AB:02:03:04" });
  });

  it.each([":", "-"])("move on at %j", (k) => {
    const { inputs } = row(mac, { mac: "34:D0:01:02:03:04" });
    key(inputs[1]!, k);
    expect(document.activeElement).toBe(inputs[2]);
  });

  it.each([
    ["34:D0:0A:0B:0C:0D", ["0A", "0B", "0C", "0D"], ""],
    ["0a0b0c0d", ["0A", "0B", "0C", "0D"], ""],
    ["11:22:0A:0B:0C:0D", ["01", "02", "03", "04"], "MAC 地址须以 34:D0 开头"],
  ])("pasting %j", (text, segments, warning) => {
    const { inputs, warn } = row(mac, { mac: "34:D0:01:02:03:04" });
    paste(inputs[0]!, text);
    expect(inputs.map((i) => i.value)).toEqual(segments);
    if (warning) expect(warn).toHaveBeenCalledWith(warning);
    else expect(warn).not.toHaveBeenCalled();
  });
});

describe("other formats", () => {
  it.each([
    { showCredentials: false, read: true, type: "password", placeholder: "输入新值" },
    { showCredentials: true, read: true, type: "text", placeholder: "输入新值" },
    { showCredentials: false, read: false, type: "password", placeholder: "请先读取" },
  ])("a protected field: $type, $placeholder (shown $showCredentials, read $read)", ({ showCredentials, read, type: t, placeholder }) => {
    const key = field({ ID: "mqttKey", Name: "AES-128 密钥", Format: "key", Protected: true, Offset: 0x218 });
    const { inputs } = row(key, read ? { mqttKey: "secret" } : {}, { showCredentials });
    expect(inputs[0]!.type).toBe(t);
    expect(inputs[0]!.placeholder).toBe(placeholder);
    expect(inputs[0]!.disabled).toBe(!read);
    expect(inputs[0]!.getAttribute("aria-label")).toBe("AES-128 密钥的值");
  });

  it("read-only fields stay read-only; tooltips are the hint or the offset", () => {
    const ro = field({ ID: "firmware", Name: "固件版本", Format: "version", ReadOnly: true, Offset: 0x3c });
    const { inputs } = row(ro, { firmware: "1.2" });
    expect(inputs[0]!.readOnly).toBe(true);
    expect(inputs[0]!.title).toBe("偏移 0x003C");
  });

  it("nothing is editable before a read or while not ready", () => {
    expect(row(field({}), {}).inputs.every((i) => i.disabled)).toBe(true);
    const notReady = row(field({}), { ip: "1.2.3.4" }, { ready: false });
    expect(notReady.inputs.every((i) => i.disabled)).toBe(true);
    expect(notReady.tick.disabled).toBe(true);
  });
});

it.each([
  [field({ Offset: 0x8 }), "255.255.255.255", "0x0008 · 寄存器原始值全 FF"],
  [field({ Offset: 0x8 }), "1.2.3.4", "0x0008"],
  [field({ Format: "uint", Hint: "2 关闭，其他值启用", Offset: 0x30, ReadOnly: true }), "2", "0x0030 · 只读 · 2 关闭，其他值启用"],
])("note line of %o with %j", (f, value, note) => {
  expect(fieldNote(f, value)).toBe(note);
});
