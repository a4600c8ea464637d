// Small DOM helpers shared by the serial workspace's panes and cards. Texts go in through textContent.

import { element } from "../dom";
import { kParams, paramField } from "./params";

/** A pane of the workspace grid: class "pane pane--<name>", named for assistive technology. */
export function pane(tag: "section" | "aside", name: string, label: string, extraClass = "", ...children: Node[]): HTMLElement {
  const className = extraClass ? `pane pane--${name} ${extraClass}` : `pane pane--${name}`;
  return element(tag, { className, attrs: { "aria-label": label } }, ...children);
}

/** A card with its header: number badge, title, subtitle and optional header buttons. */
export function card(id: string, badge: string, title: string, subtitle: string): { root: HTMLElement; head: HTMLElement; body: HTMLElement } {
  const titles = element("div", {}, element("h3", { text: title }));
  if (subtitle) titles.append(element("p", { className: "card-subtitle", text: subtitle }));
  const heading = element("div", { className: "card-heading" });
  if (badge) heading.append(element("span", { className: "card-badge", text: badge }));
  heading.append(titles);
  const tools = element("div", { className: "card-tools" });
  const body = element("div", { className: "card-body" });
  const root = element("section", { id, className: "card serial-card" }, element("header", { className: "card-head" }, heading, tools), body);
  return { root, head: tools, body };
}

export function button(text: string, attrs: Record<string, string> = {}, className = "button"): HTMLButtonElement {
  const b = element("button", { className, text, attrs });
  b.type = "button";
  return b;
}

/** A grid of the parameter fields of `keys`. */
export function fieldGrid(keys: readonly string[], className = "field-grid"): HTMLElement {
  return element("div", { className }, ...keys.map((key) => paramField(kParams.find((d) => d.key === key)!)));
}

export function datalist(id: string, values: readonly (string | number)[]): HTMLDataListElement {
  const list = document.createElement("datalist");
  list.id = id;
  fillDatalist(list, values);
  return list;
}

export function fillDatalist(list: HTMLDataListElement, values: readonly (string | number)[]): void {
  list.replaceChildren(...values.map((v) => new Option(String(v), String(v))));
}

/** The collapse button of a pane ("收起 ›"). */
export function collapseButton(pane: string, title: string): HTMLButtonElement {
  return button("收起 ›", { "data-collapse": pane, title }, "collapse-button");
}
