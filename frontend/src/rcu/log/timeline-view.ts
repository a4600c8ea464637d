// The timeline above the record list: one stacked column per time bucket (hours for spans up
// to a week, days beyond), coloured by record type, with sequence gaps marked above their
// column and missing read blocks hatched. A click picks a bucket, a drag a run of buckets; the
// list is then filtered to that time range. Picking within day buckets also zooms in, so a
// long log narrows to one day in hours with two clicks. "全部时间" undoes both.
//
// Drawing is plain SVG with one path per record type, whatever the number of records: the
// numbers come from `aggregateTimeline`, computed only when the records or the range change.

import type { RCUSegment } from "../../backend-api";
import { element } from "../../dom";
import { thousands } from "../numbers";
import type { RecordStore, TimeRange } from "./record-store";
import { aggregateTimeline, bucketRange, kTypeSlots, rangeLabel, timelineLabel, type TimelineData } from "./timeline-data";

const SVG = "http://www.w3.org/2000/svg";
const kPlotHeight = 48;
const kAxisHeight = 14;
const kMarkHeight = 6;
/** Names of the stack slots in the legend and the hover line (slot 0: other types). */
const kSlotNames = ["其他", "Launcher", "系统运行", "设备通信", "设备在线", "全局参数", "网络通信", "逻辑调试"];

export interface TimelineView {
  /** The records (or the range) changed: aggregate again and draw. `fresh` starts over unzoomed. */
  update(store: RecordStore | null, segments: readonly RCUSegment[], fresh: boolean): void;
  /** The picked range, null for all times. */
  range(): TimeRange | null;
}

export function mountTimeline(host: HTMLElement, onRange: (range: TimeRange | null) => void): TimelineView {
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("class", "timeline-plot");
  svg.setAttribute("role", "img");
  svg.setAttribute("aria-label", "记录时间分布");
  const caption = element("span", { className: "timeline-caption" });
  const chip = element("span", { className: "timeline-range", attrs: { id: "rcu-log-range" } });
  const reset = element("button", { className: "button button--small", text: "全部时间", attrs: { id: "rcu-log-range-clear", type: "button" } });
  const legend = element(
    "span",
    { className: "timeline-legend" },
    ...[1, 2, 3, 4, 5, 6, 7, 0].map((s) => element("span", { className: `timeline-key tl-${s}`, text: kSlotNames[s]! })),
  );
  const head = element("div", { className: "timeline-head" }, element("span", { className: "timeline-title", text: "时间分布" }), caption, chip, reset, legend);
  host.replaceChildren(head, svg);

  let store: RecordStore | null = null;
  let segments: readonly RCUSegment[] = [];
  let view: TimeRange | null = null;
  let picked: TimeRange | null = null;
  let data: TimelineData | null = null;
  let drag: { from: number; to: number } | null = null;
  let width = 0;

  function aggregate(): void {
    data = store ? aggregateTimeline(store, segments, view) : null;
  }

  function bucketAt(clientX: number): number {
    if (!data) return 0;
    const box = svg.getBoundingClientRect();
    const x = Math.min(Math.max(0, clientX - box.left), Math.max(0, box.width - 1));
    return Math.floor((x / Math.max(1, box.width)) * data.buckets);
  }

  function summaryText(): string {
    if (!store || store.size === 0) return "暂无记录";
    if (!data) return `${thousands(store.size)} 条记录无有效时间`;
    const undated = data.undated ? ` · 时间异常 ${thousands(data.undated)} 条` : "";
    const unit = data.unit === "hour" ? "按小时" : "按天";
    return `${unit} · ${thousands(data.dated)} 条${undated}`;
  }

  function bucketText(b: number): string {
    if (!data) return "";
    const from = data.start + b * data.bucketMs;
    const parts = [`${timelineLabel(from, data.unit)} · ${thousands(data.totals[b]!)} 条`];
    for (let s = 1; s <= kTypeSlots; s++) {
      const slot = s % kTypeSlots;
      const n = data.counts[b * kTypeSlots + slot]!;
      if (n) parts.push(`${kSlotNames[slot]} ${thousands(n)}`);
    }
    if (data.gaps[b]) parts.push(`SN 不连续 ${thousands(data.gaps[b]!)}`);
    return parts.join(" · ");
  }

  function draw(): void {
    width = svg.clientWidth || host.clientWidth || 600;
    const height = kPlotHeight + kAxisHeight;
    svg.setAttribute("viewBox", `0 0 ${width} ${height}`);
    caption.textContent = summaryText();
    chip.textContent = picked ? rangeLabel(picked) : "";
    chip.hidden = picked === null;
    reset.hidden = picked === null && view === null;
    const parts: SVGElement[] = [];
    if (data) {
      const d = data;
      const bw = width / d.buckets;
      const x = (t: number) => ((t - d.start) / d.bucketMs) * bw;
      // Hatched spans of missing blocks, behind the columns.
      if (d.missing.length) {
        let path = "";
        for (const m of d.missing) {
          const left = Math.max(0, x(m.from));
          const right = Math.min(width, Math.max(x(m.to), left + 3));
          path += `M${left.toFixed(1)} ${kMarkHeight}H${right.toFixed(1)}V${kPlotHeight}H${left.toFixed(1)}Z`;
        }
        parts.push(pathElement("timeline-missing", path));
      }
      const scale = d.max > 0 ? (kPlotHeight - kMarkHeight - 2) / d.max : 0;
      const base = new Float64Array(d.buckets);
      // Columns keep a 1 px gap while they are wide enough to show one.
      const w = Math.max(bw > 3 ? bw - 1 : bw, 0.6).toFixed(1);
      for (const slot of [1, 2, 3, 4, 5, 6, 7, 0]) {
        let path = "";
        for (let b = 0; b < d.buckets; b++) {
          const n = d.counts[b * kTypeSlots + slot]!;
          if (!n) continue;
          const h = Math.max(n * scale, 1);
          const top = kPlotHeight - base[b]! - h;
          base[b]! += h;
          path += `M${(b * bw).toFixed(1)} ${top.toFixed(1)}h${w}v${h.toFixed(1)}h-${w}Z`;
        }
        if (path) parts.push(pathElement(`timeline-bar tl-${slot}`, path));
      }
      let marks = "";
      for (let b = 0; b < d.buckets; b++) {
        if (!d.gaps[b]) continue;
        const cx = (b + 0.5) * bw;
        marks += `M${(cx - 3).toFixed(1)} 0h6l-3 ${kMarkHeight}Z`;
      }
      if (marks) parts.push(pathElement("timeline-gap", marks));
      const shade = drag ? bucketRange(d, drag.from, drag.to) : picked;
      if (shade) {
        const left = Math.max(0, x(shade.from));
        const right = Math.min(width, x(shade.to));
        if (right > left) parts.push(rectElement("timeline-pick", left, 0, right - left, kPlotHeight));
      }
      parts.push(...axisLabels(d, width));
    } else {
      parts.push(textElement("timeline-empty", width / 2, kPlotHeight / 2, store && store.size ? "无可绘制的时间" : "暂无记录", "middle"));
    }
    svg.replaceChildren(...parts);
  }

  function pick(range: TimeRange): void {
    picked = range;
    if (data?.unit === "day") {
      view = range;
      aggregate();
    }
    draw();
    onRange(picked);
  }

  svg.addEventListener("pointerdown", (e) => {
    if (!data || e.button !== 0) return;
    const b = bucketAt(e.clientX);
    drag = { from: b, to: b };
    svg.setPointerCapture?.(e.pointerId);
    draw();
  });
  svg.addEventListener("pointermove", (e) => {
    if (!data) return;
    const b = bucketAt(e.clientX);
    caption.textContent = bucketText(b);
    if (drag && drag.to !== b) {
      drag.to = b;
      draw();
      caption.textContent = bucketText(b);
    }
  });
  svg.addEventListener("pointerup", () => {
    if (!drag || !data) return;
    const range = bucketRange(data, drag.from, drag.to);
    drag = null;
    pick(range);
  });
  svg.addEventListener("pointercancel", () => {
    drag = null;
    draw();
  });
  svg.addEventListener("pointerleave", () => {
    if (!drag) caption.textContent = summaryText();
  });
  reset.addEventListener("click", () => {
    view = null;
    picked = null;
    aggregate();
    draw();
    onRange(null);
  });
  if (typeof ResizeObserver !== "undefined") {
    new ResizeObserver(() => {
      if (svg.clientWidth !== width) draw();
    }).observe(host);
  }

  return {
    update(next, nextSegments, fresh) {
      store = next;
      segments = nextSegments;
      if (fresh) {
        view = null;
        picked = null;
        drag = null;
      }
      aggregate();
      draw();
    },
    range: () => picked,
  };
}

// Up to one label per 110 px at bucket starts, never past the right edge.
function axisLabels(d: TimelineData, width: number): SVGElement[] {
  const bw = width / d.buckets;
  const every = Math.max(1, Math.ceil(110 / bw));
  const out: SVGElement[] = [];
  for (let b = 0; b < d.buckets; b += every) {
    const x = b * bw;
    if (x > width - 60) break;
    const text = timelineLabel(d.start + b * d.bucketMs, d.unit);
    // The first label and each midnight carry the date; other hours only the time.
    const label = d.unit === "day" ? (b === 0 ? text : text.slice(5)) : b === 0 || text.endsWith(" 00:00") ? text.slice(5) : text.slice(11);
    out.push(textElement("timeline-axis", x + 2, kPlotHeight + kAxisHeight - 3, label, "start"));
  }
  return out;
}

function pathElement(className: string, d: string): SVGElement {
  const p = document.createElementNS(SVG, "path");
  p.setAttribute("class", className);
  p.setAttribute("d", d);
  return p;
}

function rectElement(className: string, x: number, y: number, w: number, h: number): SVGElement {
  const r = document.createElementNS(SVG, "rect");
  r.setAttribute("class", className);
  r.setAttribute("x", x.toFixed(1));
  r.setAttribute("y", String(y));
  r.setAttribute("width", w.toFixed(1));
  r.setAttribute("height", String(h));
  return r;
}

function textElement(className: string, x: number, y: number, text: string, anchor: string): SVGElement {
  const t = document.createElementNS(SVG, "text");
  t.setAttribute("class", className);
  t.setAttribute("x", x.toFixed(1));
  t.setAttribute("y", String(y));
  t.setAttribute("text-anchor", anchor);
  t.textContent = text;
  return t;
}
