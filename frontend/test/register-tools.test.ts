import { describe, expect, it } from "vitest";
import type { SerialHostRegister, SerialRegisterField } from "../src/backend-api";
import { createErrorWrapper } from "../src/errors";
import { emptyFieldState, type FieldState } from "../src/panels/register-rules";
import { mountRegisterTools, type RegisterOperation, type RegisterToolIds } from "../src/panels/register-tools";
import { deferred, settle } from "./fakes";

const kFields: SerialRegisterField[] = [
  { ID: "ip", Group: "网络", Name: "主机 IP", Format: "ip", Hint: "", Offset: 0, Width: 4, ReadOnly: false, Protected: false },
  { ID: "port", Group: "网络", Name: "端口", Format: "port", Hint: "", Offset: 4, Width: 4, ReadOnly: false, Protected: false },
  { ID: "room", Group: "房间", Name: "房号", Format: "uint", Hint: "", Offset: 0x44, Width: 4, ReadOnly: false, Protected: false },
  { ID: "mqttKey", Group: "MQTT", Name: "密钥", Format: "key", Hint: "", Offset: 0x218, Width: 16, ReadOnly: false, Protected: true },
];

const ids = Object.fromEntries(
  ["group", "selectAll", "readSelected", "read", "readAll", "write", "reset", "restart", "reveal", "rows", "status", "raw", "offsets", "value", "rawRead", "rawWrite", "rawRows"].map((k) => [k, `t-${k}`]),
) as unknown as RegisterToolIds;

function setup(opts: { answer?: boolean; ready?: boolean } = {}) {
  const state: FieldState = emptyFieldState();
  const env = { target: "h1", ready: opts.ready ?? true, registers: [] as SerialHostRegister[] };
  const sent: RegisterOperation[] = [];
  const questions: string[][] = [];
  const answer = deferred<boolean>();
  const errors: string[] = [];
  const tools = mountRegisterTools({
    ids,
    raw: {
      offsetsPlaceholder: "",
      valuePlaceholder: "",
      readLabel: "读取寄存器",
      writeLabel: "写入寄存器",
      help: "",
      headers: ["偏移", "32 位值", "字节"],
      maxOffsets: 10,
      offsetsError: "偏移错误",
      writeError: "写入错误",
    },
    note: "",
    clearRawOnGroupChange: true,
    fields: () => kFields,
    state: () => state,
    target: () => env.target,
    ready: () => env.ready,
    status: () => "状态",
    rawResults: () => env.registers,
    questions: {
      writeFields: (f) => ["写入？", f.map((x) => x.Name).join("、")],
      restart: (edits) => ["重启？", edits ? "有未写入修改" : ""],
      rawWrite: (offset, value, shown) => ["写寄存器？", shown ? `${offset}=${value}` : `${offset}`],
    },
    showsRawValue: (offset) => offset < 0x218 || offset > 0x247,
    confirm: {
      ask: (t, x) => {
        questions.push([t, x]);
        return opts.answer === undefined ? answer.promise : Promise.resolve(opts.answer);
      },
    },
    run: createErrorWrapper((t) => errors.push(t)),
    warn: (t) => errors.push(t),
    send: async (op) => void sent.push(op),
    anyEdits: () => Object.keys(state.edits).length > 0,
  });
  document.body.replaceChildren(tools.element);
  const $ = <T extends HTMLElement>(key: keyof RegisterToolIds) => document.getElementById(ids[key]) as T;
  const chooseGroup = (g: string) => {
    $<HTMLSelectElement>("group").value = g;
    $("group").dispatchEvent(new Event("change"));
  };
  return { state, env, sent, questions, answer, errors, tools, $, chooseGroup };
}

describe("register tools", () => {
  it("lists the groups in first order, then the raw view", () => {
    const { $ } = setup();
    expect([...$<HTMLSelectElement>("group").options].map((o) => o.value)).toEqual(["网络", "房间", "MQTT", "@raw"]);
    expect($<HTMLSelectElement>("group").value).toBe("网络");
    expect($("restart").hidden).toBe(false);
    expect($("reveal").parentElement!.hidden).toBe(true);
  });

  it("counts ticks and pending edits in the labels; select-all is tri-state", () => {
    const { state, tools, $ } = setup();
    state.values = { ip: "10.0.0.1", port: "3341" };
    tools.redraw();
    const tick = document.querySelector<HTMLInputElement>("input[data-tick='ip']")!;
    tick.click();
    expect($("readSelected").textContent).toBe("读取已选（1）");
    expect($<HTMLInputElement>("selectAll").indeterminate).toBe(true);
    const seg = document.querySelector<HTMLInputElement>("[data-field='ip'] input.seg-input")!;
    seg.value = "11";
    seg.dispatchEvent(new Event("input"));
    expect($("write").textContent).toBe("写入已选修改（1）");
    expect($<HTMLButtonElement>("reset").disabled).toBe(false);
    $<HTMLInputElement>("selectAll").click();
    expect($<HTMLInputElement>("selectAll").checked).toBe(true);
    expect($<HTMLInputElement>("selectAll").indeterminate).toBe(false);
    expect($("readSelected").textContent).toBe("读取已选（2）");
    $("reset").click();
    expect(state.edits).toEqual({});
    expect($("write").textContent).toBe("写入已选修改");
  });

  it("reads the ticked fields, the group, or everything", async () => {
    const { state, tools, sent, $ } = setup();
    state.ticked.add("port");
    tools.render();
    $("readSelected").click();
    $("read").click();
    $("readAll").click();
    await settle();
    expect(sent).toEqual([
      { Action: "read-register-fields", FieldGroup: "网络", FieldIDs: ["port"] },
      { Action: "read-register-fields", FieldGroup: "网络" },
      { Action: "read-register-fields", FieldGroup: "" },
    ]);
  });

  it("writes normalised edits after the confirmation, unless the target changed meanwhile", async () => {
    const { state, env, tools, sent, questions, answer, $ } = setup();
    state.values = { ip: "10.0.0.1", port: "1" };
    state.edits = { ip: "010.000.000.009", port: "2" };
    state.ticked = new Set(["ip", "port"]);
    tools.redraw();
    $("write").click();
    await settle();
    expect(questions).toEqual([["写入？", "主机 IP、端口"]]);
    env.target = "h2";
    answer.resolve(true);
    await settle();
    expect(sent).toEqual([]);
    env.target = "h1";
    $("write").click();
    await settle();
    expect(sent).toEqual([{ Action: "write-register-fields", FieldEdits: [{ ID: "ip", Value: "10.0.0.9" }, { ID: "port", Value: "2" }] }]);
  });

  it("a malformed edit is refused before the question", async () => {
    const { state, tools, sent, questions, errors, $ } = setup({ answer: true });
    state.values = { ip: "10.0.0.1" };
    state.edits = { ip: "10.0..1" };
    state.ticked.add("ip");
    tools.redraw();
    $("write").click();
    await settle();
    expect(errors).toEqual(["主机 IP每段须为 0～255"]);
    expect(questions).toEqual([]);
    expect(sent).toEqual([]);
  });

  it("restart asks about unwritten edits in any group", async () => {
    const { state, sent, questions, $ } = setup({ answer: true });
    state.edits = { room: "9" };
    $("restart").click();
    await settle();
    expect(questions).toEqual([["重启？", "有未写入修改"]]);
    expect(sent).toEqual([{ Action: "restart-network" }]);
  });

  describe("raw view", () => {
    it.each([
      ["0014, 0038，0044", { Action: "read-registers", Offsets: [0x14, 0x38, 0x44] }, ""],
      ["0 4 8 c 10 14 18 1c 20 24 28", null, "偏移错误"],
      ["", null, "偏移错误"],
    ])("reading %j", async (text, op, error) => {
      const { sent, errors, chooseGroup, $ } = setup();
      chooseGroup("@raw");
      $<HTMLInputElement>("offsets").value = text;
      $("rawRead").click();
      await settle();
      expect(sent).toEqual(op ? [op] : []);
      expect(errors).toEqual(error ? [error] : []);
    });

    it.each([
      ["0014 0018", "1"],
      ["0014", "123456789"],
      ["0014", ""],
      ["zz", "1"],
    ])("writing offsets %j value %j is refused", async (offsets, value) => {
      const { sent, errors, chooseGroup, $ } = setup({ answer: true });
      chooseGroup("@raw");
      $<HTMLInputElement>("offsets").value = offsets;
      $<HTMLInputElement>("value").value = value;
      $("rawWrite").click();
      await settle();
      expect(errors).toEqual(["写入错误"]);
      expect(sent).toEqual([]);
    });

    it.each([
      [0x14, "0014", "0x12AB", "20=4779", "0x12AB"],
      [0x21c, "021C", "DEADBEEF", "540", ""],
    ])("writing at %i shows the value only outside the credentials", async (offset, text, value, question, left) => {
      const { sent, questions, chooseGroup, $ } = setup({ answer: true });
      chooseGroup("@raw");
      $<HTMLInputElement>("offsets").value = text;
      $<HTMLInputElement>("value").value = value;
      $("rawWrite").click();
      await settle();
      expect(questions).toEqual([["写寄存器？", question]]);
      expect(sent).toEqual([{ Action: "write-register", Offsets: [offset], Value: parseInt(value, 16) }]);
      expect($<HTMLInputElement>("value").value).toBe(left);
    });

    it("draws the results and empties its inputs on a group change", () => {
      const { env, tools, chooseGroup, $ } = setup();
      chooseGroup("@raw");
      env.registers = [{ Offset: 0x14, Value: 0x12345678 }];
      tools.render();
      expect([...$("rawRows").querySelectorAll("td")].map((td) => td.textContent)).toEqual(["0x0014", "0x12345678", "78 56 34 12"]);
      $<HTMLInputElement>("offsets").value = "0014";
      chooseGroup("网络");
      expect($<HTMLInputElement>("offsets").value).toBe("");
    });
  });

  it("nothing operates when not ready", () => {
    const { $ } = setup({ ready: false });
    for (const key of ["read", "readAll", "restart", "rawRead", "rawWrite"] as const) expect($<HTMLButtonElement>(key).disabled).toBe(true);
    expect($<HTMLInputElement>("selectAll").disabled).toBe(true);
  });

  it("'显示凭据' shows protected values and is unticked by a group change", () => {
    const { state, chooseGroup, $ } = setup();
    state.values = { mqttKey: "k" };
    chooseGroup("MQTT");
    const input = () => document.querySelector<HTMLInputElement>("[data-field='mqttKey'] input.register-text")!;
    expect(input().type).toBe("password");
    $<HTMLInputElement>("reveal").click();
    expect(input().type).toBe("text");
    chooseGroup("网络");
    chooseGroup("MQTT");
    expect($<HTMLInputElement>("reveal").checked).toBe(false);
    expect(input().type).toBe("password");
  });
});
