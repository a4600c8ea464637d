// The banner under the title bar: one line of feedback for both workspaces. Success messages
// are styled as such, everything else as a warning. It hides 6500 ms after the last message.

export type BannerKind = "success" | "warning";

export const kBannerMs = 6500;

export interface Banner {
  show(text: string, kind?: BannerKind): void;
  hide(): void;
}

export function mountBanner(el: HTMLElement): Banner {
  let timer: ReturnType<typeof setTimeout> | null = null;

  function hide(): void {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    el.hidden = true;
    el.textContent = "";
    el.title = "";
    el.removeAttribute("data-kind");
  }

  function show(text: string, kind: BannerKind = "warning"): void {
    if (text === "") return hide();
    el.textContent = text;
    el.title = text;
    el.dataset.kind = kind;
    el.setAttribute("role", kind === "success" ? "status" : "alert");
    el.hidden = false;
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(hide, kBannerMs);
  }

  hide();
  return { show, hide };
}
