// The receive-to-file switch under the communication log ("接收数据到文件"): ticking it asks
// `SetReceiveFile` to choose a file and record the port's raw received bytes into it; unticking
// stops the recording. A recording that fails later ("receive-file-error") unticks it. The file
// is the one raw record of the line: unlike the log, it keeps credential replies as they came,
// and the footer says so.

import type { AppApi, Subscribe } from "../backend-api";
import type { Banner } from "../banner";
import { element } from "../dom";
import { errorText } from "../errors";

const kPathHint = "勾选后选择保存文件；仅保存串口原始接收字节";

export interface ReceiveFileDeps {
  app: Pick<AppApi, "SetReceiveFile">;
  on: Subscribe;
  banner: Banner;
  addLine(kind: "info" | "error", text: string): void;
}

/** Mounts the switch; returns its footer element. */
export function mountReceiveFile(deps: ReceiveFileDeps): HTMLElement {
  const box = element("input", { id: "receive-file", attrs: { type: "checkbox" } });
  const path = element("span", { id: "receive-file-path", className: "receive-file-path", text: "未选择文件", title: "勾选后选择保存文件" });
  const label = element(
    "label",
    { className: "receive-file", title: "选择文件后后台保存串口原始字节，已有文件追加；不受显示筛选影响" },
    box,
    "接收数据到文件",
  );
  const raw = element("span", {
    id: "receive-file-raw",
    className: "receive-file-raw",
    text: "原始记录，含凭据",
    title: "文件保存串口收到的全部原始字节；通信日志中隐藏的 RCU 凭据寄存器应答在文件中不隐藏",
  });
  // An error reported while the switch call is in flight wins over its result.
  let failedMeanwhile = false;

  function showPath(file: string, label: string): void {
    path.textContent = file || label;
    path.title = file || kPathHint;
  }

  async function switchRecording(): Promise<void> {
    failedMeanwhile = false;
    box.disabled = true;
    try {
      const file = (await deps.app.SetReceiveFile(box.checked)) ?? "";
      if (failedMeanwhile) return;
      box.checked = file !== "";
      showPath(file, "未启用保存");
    } catch (err) {
      const text = errorText(err);
      box.checked = false;
      showPath("", "未启用保存");
      deps.addLine("error", `接收文件保存失败：${text}`);
      deps.banner.show(text);
    } finally {
      box.disabled = false;
    }
  }

  box.addEventListener("change", () => void switchRecording());
  deps.on("receive-file-error", (error) => {
    failedMeanwhile = true;
    box.checked = false;
    showPath("", "保存已停止");
    deps.banner.show(`接收文件保存失败：${String(error ?? "")}`);
  });

  return element("div", { className: "log-footer" }, label, raw, path);
}
