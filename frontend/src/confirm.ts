// The shared confirmation dialog: a title, a text, "取消" and "继续" (danger). The answer is
// yes only for "继续"; Escape counts as "取消". Questions asked while one is open wait their turn.

export interface Confirm {
  ask(title: string, text: string): Promise<boolean>;
}

interface Question {
  title: string;
  text: string;
  answer(yes: boolean): void;
}

export function mountConfirm(root: HTMLElement): Confirm {
  const title = root.querySelector<HTMLElement>("[data-confirm-title]")!;
  const text = root.querySelector<HTMLElement>("[data-confirm-text]")!;
  const cancel = root.querySelector<HTMLButtonElement>("[data-confirm-answer='no']")!;
  const proceed = root.querySelector<HTMLButtonElement>("[data-confirm-answer='yes']")!;
  const queue: Question[] = [];
  let current: Question | null = null;
  let returnFocus: HTMLElement | null = null;

  function open(q: Question): void {
    current = q;
    returnFocus = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    title.textContent = q.title;
    text.textContent = q.text;
    root.hidden = false;
    document.addEventListener("keydown", onKey, true);
    cancel.focus();
  }

  function close(yes: boolean): void {
    const q = current;
    if (!q) return;
    current = null;
    root.hidden = true;
    document.removeEventListener("keydown", onKey, true);
    const next = queue.shift();
    if (next) open(next);
    else returnFocus?.focus();
    q.answer(yes);
  }

  // Escape answers no; Tab stays on the dialog's two buttons.
  function onKey(e: KeyboardEvent): void {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      close(false);
    } else if (e.key === "Tab") {
      e.preventDefault();
      (document.activeElement === cancel ? proceed : cancel).focus();
    }
  }

  root.addEventListener("click", (e) => {
    const button = (e.target as Element).closest<HTMLElement>("[data-confirm-answer]");
    if (button) close(button.dataset.confirmAnswer === "yes");
  });

  return {
    ask(t, body) {
      return new Promise<boolean>((answer) => {
        const q = { title: t, text: body, answer };
        if (current) queue.push(q);
        else open(q);
      });
    },
  };
}
