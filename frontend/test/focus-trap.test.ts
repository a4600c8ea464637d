import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { keepFocusInModals } from "../src/focus-trap";

// A control behind the dialog, and a dialog of three controls (the middle one disabled).
const kFixture = `
  <button id="behind">behind</button>
  <div id="dialog" aria-modal="true" hidden>
    <input id="first"><button id="off" disabled>off</button><button id="last">last</button>
    <div hidden><button id="in-hidden">x</button></div>
  </div>`;

function tab(shift = false): boolean {
  const e = new KeyboardEvent("keydown", { key: "Tab", shiftKey: shift, bubbles: true, cancelable: true });
  (document.activeElement ?? document.body).dispatchEvent(e);
  return e.defaultPrevented;
}

const byId = (id: string) => document.getElementById(id)!;

describe("focus kept in modal dialogs", () => {
  let remove: () => void;
  beforeEach(() => {
    document.body.innerHTML = kFixture;
    remove = keepFocusInModals(document);
  });
  afterEach(() => remove());

  it("wraps Tab at both ends of an open dialog and leaves the middle to the browser", () => {
    byId("dialog").hidden = false;
    byId("last").focus();
    expect(tab()).toBe(true);
    expect(document.activeElement).toBe(byId("first"));
    expect(tab(true)).toBe(true);
    expect(document.activeElement).toBe(byId("last"));
    byId("first").focus();
    expect(tab()).toBe(false); // the browser moves on inside the dialog
  });

  it("brings focus that lands behind the backdrop back into the dialog", () => {
    byId("dialog").hidden = false;
    byId("behind").focus();
    expect(document.activeElement).toBe(byId("first"));
  });

  it("does nothing while no dialog is open", () => {
    byId("behind").focus();
    expect(tab()).toBe(false);
    expect(document.activeElement).toBe(byId("behind"));
  });
});
