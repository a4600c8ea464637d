// The SRAM tab's raw view: 4096 bytes to a page, fetched from the backend's hex view. The
// answer of a fetch is used only while the result and offset it was asked for are still the
// ones shown.

export const kRawPageBytes = 4096;
export const kRawHeader = "地址      HEX                                               ASCII";
export const kRawEmpty = "无原始数据";
export const kRawClosed = "无读取结果，已保存文件保留。";

/** "4096–8192 / 10000 B": the page's first byte, its end and the bytes read. */
export function rawPageLine(offset: number, read: number): string {
  return `${offset}–${Math.min(offset + kRawPageBytes, read)} / ${read} B`;
}

export function previousOffset(offset: number): number {
  return Math.max(0, offset - kRawPageBytes);
}

export function hasPrevious(offset: number): boolean {
  return offset > 0;
}

export function hasNext(offset: number, read: number): boolean {
  return offset + kRawPageBytes < read;
}

/** Where a fetch's answer goes: what was asked and what is shown now. */
export interface RawView {
  sramID: string;
  rawOffset: number;
}

/**
 * Fetches the page that `view` shows through `fetch` and hands the text to `show`, unless the
 * shown result or offset changed while the answer was on its way (it is then dropped).
 * Returns whether the answer was shown.
 */
export async function fetchRawPage(
  view: RawView,
  fetch: (id: string, offset: number, length: number) => Promise<string>,
  show: (text: string) => void,
): Promise<boolean> {
  const id = view.sramID;
  const offset = view.rawOffset;
  const text = await fetch(id, offset, kRawPageBytes);
  if (view.sramID !== id || view.rawOffset !== offset) return false;
  show(text === "" ? kRawEmpty : text);
  return true;
}
