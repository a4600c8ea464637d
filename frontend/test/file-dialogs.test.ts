import { beforeEach, describe, expect, it } from "vitest";
import { acceptList, base64Of, joinPath, mountFileDialogs } from "../src/file-dialogs";
import { settle } from "./fakes";

describe("file dialog helpers", () => {
  it.each([
    [[{ Pattern: "*.hex;*.ihex;*.bin;*.dat" }], ".hex,.ihex,.bin,.dat"],
    [[{ Pattern: "*.txt;*.BIN" }, { Pattern: "*.*" }], ""], // "所有文件" takes any file
    [[{ Pattern: "*.TXT" }, { Pattern: "*.txt" }], ".txt"],
    [[], ""],
  ])("accepts %j as %j", (filters, accept) => expect(acceptList(filters)).toBe(accept));

  it.each([
    ["/home/u", "a.txt", "/home/u/a.txt"],
    ["/", "a.txt", "/a.txt"],
    ["C:\\logs", "a.txt", "C:\\logs\\a.txt"],
  ])("joins %s and %s", (folder, name, path) => expect(joinPath(folder, name)).toBe(path));

  it("encodes bytes as Base64, also past one String.fromCharCode batch", () => {
    expect(base64Of(new Uint8Array([0, 255, 16]))).toBe("AP8Q");
    const big = new Uint8Array(0x8000 + 3).fill(65);
    expect(atob(base64Of(big))).toBe("A".repeat(big.length));
  });
});

describe("save dialog of the page", () => {
  type Listener = (...args: any[]) => void;
  const listeners = new Map<string, Listener>();
  const answers: [number, string][] = [];
  const folders: Record<string, unknown> = {
    "": { Path: "/home/u", Parent: "/home", Entries: [{ Name: "logs", Folder: true }, { Name: "old.txt", Folder: false }] },
    "/home/u/logs": { Path: "/home/u/logs", Parent: "/home/u", Entries: [] },
  };

  beforeEach(() => {
    document.body.innerHTML = "";
    listeners.clear();
    answers.length = 0;
    mountFileDialogs(document, {
      app: {
        DialogListFolder: async (path: string) => {
          if (!(path in folders)) throw new Error(`无法打开文件夹 ${path}`);
          return folders[path] as never;
        },
        DialogAnswer: async (id: number, path: string) => {
          answers.push([id, path]);
          return null;
        },
        DialogUpload: async () => null,
      },
      on: ((event: string, fn: Listener) => {
        listeners.set(event, fn);
        return () => {};
      }) as never,
    });
  });

  const request = (ID: number, Kind = "save") =>
    listeners.get("dialog-request")!({ ID, Kind, Title: "导出通信日志", DefaultDirectory: "", DefaultName: "serial.txt", Filters: [] });
  const $ = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;

  it("walks the folders and answers the folder joined with the name", async () => {
    request(7);
    await settle();
    expect($("file-dialog").hidden).toBe(false);
    expect($<HTMLInputElement>("file-dialog-folder").value).toBe("/home/u");
    expect($<HTMLInputElement>("file-dialog-name").value).toBe("serial.txt");
    document.querySelector<HTMLButtonElement>("[data-name='logs']")!.click();
    await settle();
    expect($<HTMLInputElement>("file-dialog-folder").value).toBe("/home/u/logs");
    document.querySelector<HTMLButtonElement>("[data-file-dialog='accept']")!.click();
    await settle();
    expect(answers).toEqual([[7, "/home/u/logs/serial.txt"]]);
    expect($("file-dialog").hidden).toBe(true);
  });

  it("shows a folder that cannot be listed as an error and stays open; Escape cancels", async () => {
    request(8);
    await settle();
    const folder = $<HTMLInputElement>("file-dialog-folder");
    folder.value = "/nope";
    folder.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await settle();
    expect(document.querySelector(".file-dialog-alert")!.textContent).toBe("无法打开文件夹 /nope");
    folder.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await settle();
    expect(answers).toEqual([[8, ""]]);
  });

  it("closes a dialog answered elsewhere and shows the next request", async () => {
    request(1);
    request(2, "folder");
    await settle();
    listeners.get("dialog-done")!(1);
    await settle();
    expect($("file-dialog").hidden).toBe(false);
    expect(document.querySelector("[data-file-dialog='accept']")!.textContent).toBe("选择此文件夹");
    expect($("file-dialog-name")).toBeNull();
  });
});
