// Small DOM helpers shared by the serial workspace's cards. Texts go in through textContent.

import { kParams, paramField } from "./params";

/** A card with its header: number badge, title, subtitle and optional header buttons. */
export function card(id: string, badge: string, title: string, subtitle: string): { root: HTMLElement; head: HTMLElement; body: HTMLElement } {
  const root = document.createElement("section");
  root.className = "card serial-card";
  root.id = id;
  const head = document.createElement("header");
  head.className = "card-head";
  const heading = document.createElement("div");
  heading.className = "card-heading";
  if (badge) {
    const b = document.createElement("span");
    b.className = "card-badge";
    b.textContent = badge;
    heading.append(b);
  }
  const titles = document.createElement("div");
  const h = document.createElement("h3");
  h.textContent = title;
  titles.append(h);
  if (subtitle) {
    const p = document.createElement("p");
    p.className = "card-subtitle";
    p.textContent = subtitle;
    titles.append(p);
  }
  heading.append(titles);
  const tools = document.createElement("div");
  tools.className = "card-tools";
  head.append(heading, tools);
  const body = document.createElement("div");
  body.className = "card-body";
  root.append(head, body);
  return { root, head: tools, body };
}

export function button(text: string, attrs: Record<string, string> = {}, className = "button"): HTMLButtonElement {
  const b = document.createElement("button");
  b.type = "button";
  b.className = className;
  b.textContent = text;
  for (const [k, v] of Object.entries(attrs)) b.setAttribute(k, v);
  return b;
}

/** A grid of the parameter fields of `keys`. */
export function fieldGrid(keys: readonly string[], className = "field-grid"): HTMLElement {
  const grid = document.createElement("div");
  grid.className = className;
  for (const key of keys) grid.append(paramField(kParams.find((d) => d.key === key)!));
  return grid;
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
