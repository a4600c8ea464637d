// Paging of the filtered records: 150 to a page, the page number 0-based.

export const kRecordsPerPage = 150;

/** The number of pages for `count` records; an empty list has one (empty) page. */
export function pageCount(count: number): number {
  return Math.max(1, Math.ceil(count / kRecordsPerPage));
}

/** `page` clamped to the pages that `count` records fill. */
export function clampPage(page: number, count: number): number {
  return Math.min(Math.max(0, Math.floor(page)), pageCount(count) - 1);
}

/** The positions [start, end) in the filtered list shown on the clamped `page`. */
export function pageSpan(page: number, count: number): { start: number; end: number } {
  const start = clampPage(page, count) * kRecordsPerPage;
  return { start, end: Math.min(start + kRecordsPerPage, count) };
}

/** The page line: first and last number shown, and the filtered count ("151–151 / 151 条"). */
export function pageLine(page: number, count: number): string {
  const { start, end } = pageSpan(page, count);
  const first = count === 0 ? 0 : start + 1;
  return `${first}–${end} / ${count} 条`;
}
