// The banner under the title bar: one line of feedback for both workspaces. Success messages
// are styled as such, everything else as a warning. It hides 6500 ms after the last message,
// or at once by its close button. It floats over the workspace, so showing or hiding it never
// moves the layout beneath.

export type BannerKind = "success" | "warning";

export const kBannerMs = 6500;

export interface Banner {
  show(text: string, kind?: BannerKind): void;
  hide(): void;
}

export function mountBanner(el: HTMLElement): Banner {
  const text = el.querySelector<HTMLElement>("[data-banner-text]") ?? el;
  const close = el.querySelector<HTMLButtonElement>("[data-banner-close]");
  let timer: ReturnType<typeof setTimeout> | null = null;

  function hide(): void {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    el.hidden = true;
    text.textContent = "";
    el.title = "";
    el.removeAttribute("data-kind");
  }

  function show(message: string, kind: BannerKind = "warning"): void {
    if (message === "") return hide();
    text.textContent = message;
    el.title = message;
    el.dataset.kind = kind;
    el.setAttribute("role", kind === "success" ? "status" : "alert");
    el.hidden = false;
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(hide, kBannerMs);
  }

  close?.addEventListener("click", hide);
  hide();
  return { show, hide };
}
