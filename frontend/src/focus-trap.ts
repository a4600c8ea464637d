// Keeps the keyboard inside an open modal dialog: Tab from its last control goes to its first,
// Shift+Tab from the first to the last, and focus that lands behind the backdrop (a click on a
// scrollbar, a script) is brought back. Works for every element marked aria-modal="true", so
// dialogs of any area get it by their markup alone.

const kFocusable =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), ' +
  'textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** The open modal dialog on top (the last one in the document), or null. */
export function openModal(doc: Document): HTMLElement | null {
  const open = [...doc.querySelectorAll<HTMLElement>('[aria-modal="true"]')].filter((el) => !el.hidden && !el.closest("[hidden]"));
  return open[open.length - 1] ?? null;
}

/** The controls of `root` that Tab reaches, in order. */
export function focusableIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(kFocusable)].filter((el) => !el.closest("[hidden]") && el.tabIndex >= 0);
}

/** Installs the trap on `doc`; returns the function that removes it. */
export function keepFocusInModals(doc: Document): () => void {
  function onKey(e: KeyboardEvent): void {
    if (e.key !== "Tab" || e.defaultPrevented) return;
    const modal = openModal(doc);
    if (!modal) return;
    const controls = focusableIn(modal);
    if (controls.length === 0) {
      e.preventDefault();
      return;
    }
    const first = controls[0]!;
    const last = controls[controls.length - 1]!;
    const active = doc.activeElement;
    const inside = active instanceof HTMLElement && modal.contains(active);
    if (!inside || (e.shiftKey && active === first) || (!e.shiftKey && active === last)) {
      e.preventDefault();
      (e.shiftKey ? last : first).focus();
    }
  }
  function onFocusIn(e: FocusEvent): void {
    const modal = openModal(doc);
    if (!modal || !(e.target instanceof Node) || modal.contains(e.target)) return;
    focusableIn(modal)[0]?.focus();
  }
  doc.addEventListener("keydown", onKey);
  doc.addEventListener("focusin", onFocusIn);
  return () => {
    doc.removeEventListener("keydown", onKey);
    doc.removeEventListener("focusin", onFocusIn);
  };
}
