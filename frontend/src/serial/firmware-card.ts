// Card "03 固件升级": the chosen firmware file, its preview (version, address range, size,
// checksum, modified time) and the fields that steer how it is cut and placed.

import type { AppApi, Image } from "../backend-api";
import type { ActionRunner } from "../errors";
import { button, card, collapseButton, fieldGrid } from "./card";
import { baseName, isBinaryFile, type SerialState } from "./state";

export interface FirmwareCard {
  readonly element: HTMLElement;
  /** Shows the file and, with a file, asks the backend for its preview. */
  preview(): Promise<void>;
  /** The preview shown now, or null. */
  image(): Image | null;
  /** The warning beside the firmware fields ("" hides it). */
  setWarning(text: string): void;
  render(state: SerialState): void;
}

export interface FirmwareCardDeps {
  app: AppApi;
  run: ActionRunner;
  state: SerialState;
  binStart(): string;
  dataLength(): number;
  openFile(): void;
  removeFile(): void;
  openProfiles(): void;
}

const kNone = "—";

export function mountFirmwareCard(deps: FirmwareCardDeps): FirmwareCard {
  const { root, head, body } = card("firmware-card", "03", "固件升级", "支持 HEX、IHEX、BIN 和 DAT");
  const profilesButton = button("设备配置", { id: "profiles-button", title: "按设备类型设置固件分包与校验参数" }, "button button--small");
  head.append(profilesButton, collapseButton("devices", "收起固件升级"));

  const fileLine = document.createElement("div");
  fileLine.className = "file-line";
  const names = document.createElement("div");
  names.className = "file-names";
  const filename = document.createElement("div");
  filename.id = "filename";
  filename.className = "file-name";
  const filepath = document.createElement("div");
  filepath.id = "filepath";
  filepath.className = "file-path";
  names.append(filename, filepath);
  const remove = button("移除", { id: "remove-file", title: "清除当前固件" }, "button button--small");
  const reload = button("重载", { id: "reload-file" }, "button button--small");
  const open = button("打开文件", { id: "open-file" }, "button button--small button--primary");
  const fileButtons = document.createElement("div");
  fileButtons.className = "file-buttons";
  fileButtons.append(remove, reload, open);
  fileLine.append(names, fileButtons);

  const facts = document.createElement("dl");
  facts.className = "facts";
  const fact = (id: string, label: string) => {
    const item = document.createElement("div");
    const dt = document.createElement("dt");
    dt.textContent = label;
    const dd = document.createElement("dd");
    dd.id = id;
    dd.textContent = kNone;
    item.append(dt, dd);
    facts.append(item);
    return dd;
  };
  const version = fact("fw-version", "固件版本");
  const range = fact("fw-range", "地址区间");
  const size = fact("fw-size", "数据长度");
  const checksum = fact("fw-checksum", "校验和");
  const modified = fact("fw-modified", "修改时间");

  const fields = fieldGrid(["Storage", "BinStart", "DataLength", "BlockLength"], "field-grid field-grid--4");
  const warning = document.createElement("p");
  warning.id = "profile-warning";
  warning.className = "card-warning";
  warning.setAttribute("role", "alert");
  warning.hidden = true;
  body.append(fileLine, facts, fields, warning);
  const binStart = fields.querySelector<HTMLInputElement>("#BinStart")!;
  const lengthFields = [...fields.querySelectorAll<HTMLInputElement | HTMLSelectElement>("select, input")];

  root.addEventListener("click", (e) => {
    const target = (e.target as Element).closest("button");
    if (!target || target.disabled) return;
    if (target === open) deps.openFile();
    else if (target === remove) deps.removeFile();
    else if (target === reload) void preview();
    else if (target === profilesButton) deps.openProfiles();
  });

  let generation = 0;
  let shown: Image | null = null;

  function showImage(image: Image): void {
    shown = image;
    filepath.title = `${image.Path}\n文件大小：${image.FileSize} 字节\nMD5：${image.MD5}`;
    version.textContent = image.Version;
    range.textContent = `0x${hex(image.Start)} – 0x${hex(image.End)}`;
    size.textContent = `${Number(image.Size).toLocaleString("en-US")} B`;
    checksum.textContent = image.Checksum;
    modified.textContent = image.Modified;
  }

  async function preview(): Promise<void> {
    const file = deps.state.file;
    const mine = ++generation;
    shown = null;
    for (const dd of [version, range, size, checksum, modified]) dd.textContent = kNone;
    filename.textContent = file ? baseName(file) : "尚未选择固件";
    filepath.textContent = file || "打开文件后查看版本、地址和校验信息";
    filepath.title = file;
    if (!file) return;
    await deps.run(async () => {
      let image: Image;
      try {
        image = await deps.app.Preview(file, deps.binStart(), deps.dataLength());
      } catch (err) {
        if (mine !== generation) return; // a result for a file no longer shown
        throw err;
      }
      if (mine !== generation || image?.Path !== deps.state.file) return;
      showImage(image);
    });
  }

  return {
    element: root,
    preview,
    image: () => shown,
    setWarning(text) {
      warning.textContent = text;
      warning.hidden = text === "";
    },
    render(s) {
      remove.disabled = reload.disabled = !s.file || s.busy || s.preparing;
      open.disabled = profilesButton.disabled = s.busy || s.preparing;
      for (const f of lengthFields) f.disabled = s.busy;
      binStart.disabled = s.busy || !isBinaryFile(s.file);
    },
  };
}

function hex(n: number): string {
  return (Number(n) >>> 0).toString(16).toUpperCase();
}
