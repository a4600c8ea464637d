import { beforeEach, describe, expect, it } from "vitest";
import { mountConfirm, type Confirm } from "../src/confirm";
import { loadPage, settle } from "./fakes";

describe("confirmation dialog", () => {
  let confirm: Confirm;
  let dialog: HTMLElement;
  const button = (answer: "yes" | "no") =>
    dialog.querySelector<HTMLButtonElement>(`[data-confirm-answer='${answer}']`)!;
  const press = (key: string) => document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));

  beforeEach(() => {
    loadPage();
    dialog = document.getElementById("confirm-dialog")!;
    confirm = mountConfirm(dialog);
  });

  it("shows the title, the text and the two buttons, cancel focused", () => {
    void confirm.ask("确认擦除？", "此操作会修改目标设备内的数据。");
    expect(dialog.hidden).toBe(false);
    expect(document.getElementById("confirm-title")!.textContent).toBe("确认擦除？");
    expect(document.getElementById("confirm-text")!.textContent).toBe("此操作会修改目标设备内的数据。");
    expect(button("no").textContent).toBe("取消");
    expect(button("yes").textContent).toBe("继续");
    expect(button("yes").classList.contains("button--danger")).toBe(true);
    expect(document.activeElement).toBe(button("no"));
  });

  it.each([
    ["继续", true, () => button("yes").click()],
    ["取消", false, () => button("no").click()],
    ["Escape", false, () => press("Escape")],
  ] as const)("%s answers %s and closes the dialog", async (_name, expected, act) => {
    const answer = confirm.ask("开始群组升级？", "将按目标地址和设备类型群发，设备的 Flash 将被擦除。");
    act();
    await expect(answer).resolves.toBe(expected);
    expect(dialog.hidden).toBe(true);
  });

  it("ignores Escape once closed and gives the focus back", async () => {
    const opener = document.getElementById("theme")!;
    opener.focus();
    const answer = confirm.ask("a", "b");
    button("yes").click();
    await answer;
    expect(document.activeElement).toBe(opener);
    press("Escape");
    expect(dialog.hidden).toBe(true);
  });

  it("keeps Tab on its own two buttons", () => {
    void confirm.ask("a", "b");
    press("Tab");
    expect(document.activeElement).toBe(button("yes"));
    press("Tab");
    expect(document.activeElement).toBe(button("no"));
  });

  it("asks a second question only after the first is answered", async () => {
    const first = confirm.ask("第一", "1");
    const second = confirm.ask("第二", "2");
    expect(document.getElementById("confirm-title")!.textContent).toBe("第一");
    button("no").click();
    await expect(first).resolves.toBe(false);
    await settle();
    expect(dialog.hidden).toBe(false);
    expect(document.getElementById("confirm-title")!.textContent).toBe("第二");
    button("yes").click();
    await expect(second).resolves.toBe(true);
  });
});
