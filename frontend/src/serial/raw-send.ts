// The raw sender under the communication log: hex bytes typed by the user, sent on the open
// serial port with `Raw` (Enter or "发送"). One send at a time; its outcome is a log line and,
// on failure, the banner.

import type { AppApi } from "../backend-api";
import type { Banner } from "../banner";
import { element } from "../dom";
import { errorText } from "../errors";
import { button } from "./card";

export interface RawSendDeps {
  app: Pick<AppApi, "Raw">;
  banner: Banner;
  addLine(kind: "info" | "error", text: string): void;
  /** Whether a send may start now (mode, link and activity rules of the workspace). */
  canSend(): boolean;
  /** Told when a send starts or ends, so the workspace re-applies its enabling rules. */
  changed(): void;
}

export interface RawSend {
  readonly element: HTMLElement;
  /** Re-applies the enabling rule of the send button. */
  render(): void;
  /** A send is in flight. */
  sending(): boolean;
}

export function mountRawSend(deps: RawSendDeps): RawSend {
  const input = element("input", {
    id: "raw",
    className: "raw-input",
    attrs: { type: "text", placeholder: "输入自定义 HEX 命令，如 01 0A FF", autocomplete: "off", spellcheck: "false" },
  });
  const send = button("发送", { id: "send" }, "button button--primary");
  const root = element("div", { className: "raw-line" }, input, send);
  let sending = false;

  function render(): void {
    send.disabled = sending || !deps.canSend();
    send.textContent = sending ? "发送中…" : "发送";
  }

  async function sendRaw(): Promise<void> {
    if (sending || !deps.canSend()) return;
    deps.addLine("info", "自定义 HEX 发送请求");
    sending = true;
    render();
    deps.changed();
    try {
      await deps.app.Raw(input.value);
    } catch (err) {
      const text = errorText(err);
      deps.addLine("error", `自定义发送未完成：${text}`);
      deps.banner.show(text);
    } finally {
      sending = false;
      render();
      deps.changed();
    }
  }

  send.addEventListener("click", () => void sendRaw());
  input.addEventListener("keydown", (e) => {
    if (e.key !== "Enter" || e.shiftKey || e.isComposing) return;
    e.preventDefault();
    if (!send.disabled) void sendRaw();
  });
  render();

  return { element: root, render, sending: () => sending };
}
