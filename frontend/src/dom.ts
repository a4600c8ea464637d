// Building elements in one call: tag, id, class, title, attributes and children. Texts go in
// through textContent, never as HTML.

export interface ElementSpec {
  id?: string;
  className?: string;
  text?: string;
  title?: string;
  attrs?: Record<string, string>;
}

export function element<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  spec: ElementSpec = {},
  ...children: (Node | string)[]
): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  if (spec.id) el.id = spec.id;
  if (spec.className) el.className = spec.className;
  if (spec.text !== undefined) el.textContent = spec.text;
  if (spec.title) el.title = spec.title;
  for (const [name, value] of Object.entries(spec.attrs ?? {})) el.setAttribute(name, value);
  el.append(...children);
  return el;
}
