// The page's own file dialogs, for serve mode: the backend asks for them with "dialog-request"
// when it has no desktop dialogs (the browser may even run on another machine). The native
// window never asks: it shows GTK's dialogs.
//   - open: the user picks a file on the browser's machine; it is uploaded in chunks and the
//     backend keeps a copy in a private folder of the program, whose path its chooser answers;
//   - save and folder: a list of the program machine's folders, a folder path and (save) a
//     file name; the chosen path is the answer.
// Requests wait their turn; "dialog-done" closes a dialog that was answered elsewhere.

import type { AppApi, DialogRequest, FolderListing, Subscribe } from "./backend-api";
import { element } from "./dom";
import { errorText } from "./errors";

/** Bytes per upload chunk: well under the bridge's frame limit once Base64-encoded. */
export const kUploadChunkBytes = 512 * 1024;
/** The largest file the backend keeps (firmware and configuration files are a few MiB). */
export const kMaxUploadBytes = 32 * 1024 * 1024;

/** The `accept` attribute of a file input for the backend's filters ("*.hex;*.bin" → ".hex,.bin"); "" for any file. */
export function acceptList(filters: readonly { Pattern: string }[]): string {
  const out: string[] = [];
  for (const f of filters) {
    for (const p of f.Pattern.split(";").map((s) => s.trim())) {
      if (p === "*" || p === "*.*") return "";
      const m = /^\*(\.[^*?]+)$/.exec(p);
      if (m && !out.includes(m[1]!.toLowerCase())) out.push(m[1]!.toLowerCase());
    }
  }
  return out.join(",");
}

/** Base64 of a chunk of bytes. */
export function base64Of(bytes: Uint8Array): string {
  let binary = "";
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) binary += String.fromCharCode(...bytes.subarray(i, i + step));
  return btoa(binary);
}

/** `folder` joined with `name` by the path's own separator. */
export function joinPath(folder: string, name: string): string {
  if (folder === "") return name;
  const sep = folder.includes("\\") && !folder.includes("/") ? "\\" : "/";
  return folder.endsWith(sep) ? folder + name : folder + sep + name;
}

export interface FileDialogDeps {
  app: Pick<AppApi, "DialogAnswer" | "DialogUpload" | "DialogListFolder">;
  on: Subscribe;
}

/** Mounts the dialog into `doc`'s body and serves the backend's requests. */
export function mountFileDialogs(doc: Document, deps: FileDialogDeps): void {
  const title = element("h2", { id: "file-dialog-title", className: "modal-title" });
  const hint = element("p", { className: "modal-text file-dialog-hint" });
  const alert = element("p", { className: "file-dialog-alert", attrs: { role: "alert" } });
  const body = element("div", { className: "file-dialog-body" });
  const cancel = element("button", { className: "button", text: "取消", attrs: { type: "button", "data-file-dialog": "cancel" } });
  const accept = element("button", { className: "button button--primary", attrs: { type: "button", "data-file-dialog": "accept" } });
  const root = element(
    "div",
    { id: "file-dialog", className: "modal", attrs: { role: "dialog", "aria-modal": "true", "aria-labelledby": "file-dialog-title" } },
    element("div", { className: "modal-card modal-card--file" }, title, hint, body, alert, element("div", { className: "modal-actions" }, cancel, accept)),
  );
  root.hidden = true;
  doc.body.append(root);

  const queue: DialogRequest[] = [];
  let current: DialogRequest | null = null;
  let busy = false;
  let returnFocus: HTMLElement | null = null;
  // The open dialog's way to its answer (upload, or the chosen path).
  let submit: () => Promise<void> = async () => {};

  function showError(text: string): void {
    alert.textContent = text;
    alert.hidden = text === "";
  }

  function setBusy(b: boolean): void {
    busy = b;
    accept.disabled = b;
    for (const el of body.querySelectorAll<HTMLInputElement | HTMLButtonElement>("input, button")) el.disabled = b;
  }

  function open(request: DialogRequest): void {
    current = request;
    returnFocus = doc.activeElement instanceof HTMLElement ? doc.activeElement : null;
    title.textContent = request.Title || (request.Kind === "folder" ? "选择文件夹" : request.Kind === "save" ? "保存文件" : "打开文件");
    showError("");
    setBusy(false);
    if (request.Kind === "open") buildOpen(request);
    else buildSave(request);
    root.hidden = false;
    (body.querySelector<HTMLElement>("input") ?? cancel).focus();
  }

  function close(): void {
    current = null;
    root.hidden = true;
    body.replaceChildren();
    const next = queue.shift();
    if (next) open(next);
    else returnFocus?.focus();
  }

  async function answerAndClose(path: string): Promise<void> {
    const request = current;
    if (!request) return;
    try {
      await deps.app.DialogAnswer(request.ID, path);
      if (current === request) close();
    } catch (err) {
      showError(errorText(err));
    }
  }

  // ---- open: upload a file of this machine ----
  function buildOpen(request: DialogRequest): void {
    hint.textContent = "选择本机上的文件；它会上传到程序所在的电脑后打开。";
    accept.textContent = "上传并打开";
    const input = element("input", { id: "file-dialog-file", attrs: { type: "file", "aria-label": "选择文件" } });
    const accepted = acceptList(request.Filters ?? []);
    if (accepted) input.accept = accepted;
    const progress = element("p", { className: "file-dialog-progress" });
    body.replaceChildren(input, progress);
    submit = async () => {
      const file = input.files?.[0];
      if (!file) return showError("请先选择文件");
      if (file.size > kMaxUploadBytes) return showError(`文件超过 ${kMaxUploadBytes / 1024 / 1024} MiB，无法上传`);
      setBusy(true);
      showError("");
      try {
        for (let offset = 0; ; offset += kUploadChunkBytes) {
          const chunk = new Uint8Array(await file.slice(offset, offset + kUploadChunkBytes).arrayBuffer());
          const last = offset + chunk.length >= file.size;
          await deps.app.DialogUpload(request.ID, file.name, offset, base64Of(chunk), last);
          progress.textContent = `已上传 ${Math.min(file.size, offset + chunk.length).toLocaleString("en-US")} / ${file.size.toLocaleString("en-US")} 字节`;
          if (last) break;
        }
        if (current === request) close();
      } catch (err) {
        showError(errorText(err));
        setBusy(false);
      }
    };
  }

  // ---- save and folder: a path on the program's machine ----
  function buildSave(request: DialogRequest): void {
    const saving = request.Kind === "save";
    hint.textContent = saving ? "文件保存在程序所在的电脑上。" : "选择程序所在电脑上的文件夹。";
    accept.textContent = saving ? "保存" : "选择此文件夹";
    const folder = element("input", { id: "file-dialog-folder", attrs: { type: "text", "aria-label": "文件夹", spellcheck: "false" } });
    const up = element("button", { className: "button button--small", text: "上一级", attrs: { type: "button" } });
    const list = element("ul", { className: "file-dialog-list", attrs: { "aria-label": "文件夹内容" } });
    const name = element("input", { id: "file-dialog-name", attrs: { type: "text", "aria-label": "文件名", spellcheck: "false" } });
    name.value = request.DefaultName ?? "";
    let parent = "";
    const folderRow = element("div", { className: "file-dialog-row" }, element("span", { className: "field-label", text: "文件夹" }), folder, up);
    const nameRow = element("label", { className: "file-dialog-row" }, element("span", { className: "field-label", text: "文件名" }), name);
    body.replaceChildren(folderRow, list);
    if (saving) body.append(nameRow);

    async function show(path: string): Promise<void> {
      try {
        const listing: FolderListing = await deps.app.DialogListFolder(path);
        folder.value = listing.Path;
        parent = listing.Parent;
        up.disabled = parent === "";
        list.replaceChildren(
          ...listing.Entries.filter((e) => e.Folder || saving).map((e) =>
            element("li", {}, element("button", {
              className: e.Folder ? "file-entry file-entry--folder" : "file-entry",
              text: e.Name,
              attrs: { type: "button", "data-name": e.Name, "data-folder": String(e.Folder) },
            })),
          ),
        );
        showError("");
      } catch (err) {
        showError(errorText(err));
      }
    }

    up.addEventListener("click", () => void show(parent));
    folder.addEventListener("keydown", (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        void show(folder.value);
      }
    });
    list.addEventListener("click", (e) => {
      const b = (e.target as Element).closest<HTMLButtonElement>("button[data-name]");
      if (!b) return;
      if (b.dataset.folder === "true") void show(joinPath(folder.value, b.dataset.name!));
      else name.value = b.dataset.name!;
    });
    submit = async () => {
      if (!saving) return answerAndClose(folder.value);
      if (name.value.trim() === "") return showError("请输入文件名");
      return answerAndClose(joinPath(folder.value, name.value.trim()));
    };
    void show(request.DefaultDirectory ?? "");
  }

  cancel.addEventListener("click", () => {
    if (!busy) void answerAndClose("");
  });
  accept.addEventListener("click", () => {
    if (!busy) void submit();
  });
  root.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && !busy) {
      e.preventDefault();
      void answerAndClose("");
    } else if (e.key === "Enter" && (e.target as HTMLElement).id === "file-dialog-name") {
      e.preventDefault();
      void submit();
    }
  });

  deps.on("dialog-request", (request) => {
    if (typeof request !== "object" || request === null) return;
    if (current) queue.push(request);
    else open(request);
  });
  deps.on("dialog-done", (id) => {
    const waiting = queue.findIndex((r) => r.ID === id);
    if (waiting >= 0) queue.splice(waiting, 1);
    if (current?.ID === id && !busy) close();
  });
}
