// The rules of the register tools that do not touch the page: raw offsets and values, their
// display forms, the segment rules of IP and MAC inputs, normalisation before a write and the
// pending-edit bookkeeping shared by the RCU workspace's per-host caches and the serial panel.

import type { SerialRegisterField } from "../backend-api";

/** The last word of the register map (offsets are byte offsets of 32-bit words). */
export const kMaxRegisterOffset = 0xffc;
/** The credential registers (MQTT key and password): their values are never shown unasked. */
export const kCredentialFirst = 0x218;
export const kCredentialLast = 0x247;
/** The group whose toolbar has "重启网络". */
export const kNetworkGroup = "网络";
/** The group-list value of the raw view ("按地址读写"). */
export const kRawGroup = "@raw";

/** What the page remembers of one target's fields: read values, pending edits, ticks. */
export interface FieldState {
  /** Field ID → the value last read (text). */
  values: Record<string, string>;
  /** Field ID → the pending edit (text). */
  edits: Record<string, string>;
  ticked: Set<string>;
}

export function emptyFieldState(): FieldState {
  return { values: {}, edits: {}, ticked: new Set() };
}

/**
 * Offsets typed as hex words split at blanks, commas and full-width commas; each 1 to 4 hex
 * digits (optional "0x") at most 0FFC, and 1 to `max` of them. Anything else throws `error`.
 */
export function parseOffsets(text: string, max: number, error: string): number[] {
  const parts = text.split(/[\s,，]+/).filter((p) => p !== "");
  if (parts.length === 0 || parts.length > max) throw new Error(error);
  return parts.map((p) => {
    const m = /^(?:0x)?([0-9a-f]{1,4})$/i.exec(p);
    const offset = m ? parseInt(m[1]!, 16) : NaN;
    if (!(offset <= kMaxRegisterOffset)) throw new Error(error);
    return offset;
  });
}

/** A 32-bit value typed as 1 to 8 hex digits with an optional "0x"; null when it is not one. */
export function parseRegisterValue(text: string): number | null {
  const m = /^(?:0x)?([0-9a-f]{1,8})$/i.exec(text.trim());
  return m ? parseInt(m[1]!, 16) : null;
}

/** Whether the word at `offset` (4 bytes) overlaps the credential registers. */
export function overlapsCredentials(offset: number): boolean {
  return offset <= kCredentialLast && offset + 4 > kCredentialFirst;
}

export function hex(value: number, digits: number): string {
  return (value >>> 0).toString(16).toUpperCase().padStart(digits, "0");
}

/** The four bytes of a register value in address order (least significant first). */
export function registerBytes(value: number): string {
  const v = value >>> 0;
  return [0, 8, 16, 24].map((shift) => hex((v >>> shift) & 0xff, 2)).join(" ");
}

// ---- segment inputs ----

/** What an IP segment keeps of typed text: its digits, at most 3. */
export function cleanIpSegment(text: string): string {
  return text.replace(/\D/g, "").slice(0, 3);
}

/** What a MAC segment keeps of typed text: its hex digits upper-cased, at most 2. */
export function cleanMacSegment(text: string): string {
  return text.replace(/[^0-9a-f]/gi, "").toUpperCase().slice(0, 2);
}

/** A pasted IPv4 address as its four segments (leading zeros dropped), or null when invalid. */
export function pastedIp(text: string): string[] | null {
  const parts = text.trim().split(".");
  if (parts.length !== 4 || !parts.every((p) => /^\d{1,3}$/.test(p) && Number(p) <= 255)) return null;
  return parts.map((p) => String(Number(p)));
}

/**
 * A pasted MAC as the four segments after the fixed "34:D0", or null when it does not start
 * with 34 D0 (or is neither 8 nor 12 hex digits once ":", "-" and blanks are removed).
 */
export function pastedMac(text: string): string[] | null {
  let digits = text.replace(/[:\s-]/g, "").toUpperCase();
  if (!/^[0-9A-F]*$/.test(digits)) return null;
  if (digits.length === 8) digits = "34D0" + digits;
  if (digits.length !== 12 || !digits.startsWith("34D0")) return null;
  return [digits.slice(4, 6), digits.slice(6, 8), digits.slice(8, 10), digits.slice(10, 12)];
}

/** The input segments of a read value: four for "ip", the four after "34:D0" for "mac". */
export function valueSegments(format: string, value: string): string[] {
  if (format === "ip") {
    const parts = value.split(".");
    return [0, 1, 2, 3].map((i) => parts[i] ?? "");
  }
  const parts = value.split(/[:-]/);
  const tail = parts.length === 6 ? parts.slice(2) : parts.slice(-4);
  return [0, 1, 2, 3].map((i) => tail[i] ?? "");
}

/** The field's value from its segment inputs. */
export function joinSegments(format: string, segments: readonly string[]): string {
  return format === "ip" ? segments.join(".") : ["34", "D0", ...segments].join(":");
}

/**
 * The value as it is written: "ip" without leading zeros, "mac" upper-case with two digits per
 * group, other formats as typed. A malformed ip or mac throws its message with the field name.
 */
export function normaliseFieldValue(field: Pick<SerialRegisterField, "Name" | "Format">, value: string): string {
  if (field.Format === "ip") {
    const parts = value.split(".");
    if (parts.length !== 4 || !parts.every((p) => /^\d{1,3}$/.test(p) && Number(p) <= 255)) {
      throw new Error(`${field.Name}每段须为 0～255`);
    }
    return parts.map((p) => String(Number(p))).join(".");
  }
  if (field.Format === "mac") {
    const parts = value.split(":");
    if (parts.length !== 6 || !parts.every((p) => /^[0-9a-f]{1,2}$/i.test(p))) {
      throw new Error(`${field.Name}每组须为 1～2 个十六进制字符`);
    }
    return parts.map((p) => p.toUpperCase().padStart(2, "0")).join(":");
  }
  return value;
}

// ---- pending edits ----

/** A typed value: equal to the value last read it is no edit, anything else is pending. */
export function setFieldEdit(state: FieldState, id: string, value: string): void {
  if (value === (state.values[id] ?? "")) delete state.edits[id];
  else state.edits[id] = value;
}

/**
 * Takes returned field values in: each becomes the read value. After a read every returned
 * field's edit is dropped; after a write the written fields' edits are dropped, and another
 * returned field's edit only where it equals the value now read.
 */
export function applyFieldValues(
  state: FieldState,
  returned: Record<string, string> | null | undefined,
  written: readonly string[] | null,
): void {
  const writtenSet = new Set(written ?? []);
  for (const id of writtenSet) delete state.edits[id];
  for (const [id, value] of Object.entries(returned ?? {})) {
    state.values[id] = value;
    if (written === null || state.edits[id] === value) delete state.edits[id];
  }
}

/** Forgets values, edits and ticks. */
export function clearFieldState(state: FieldState): void {
  state.values = {};
  state.edits = {};
  state.ticked.clear();
}

/** The distinct groups of the definitions in their first order. */
export function fieldGroups(fields: readonly SerialRegisterField[]): string[] {
  return [...new Set(fields.map((f) => f.Group))];
}

/** Tick-all state of a group: "all", "some" or "none" (an empty group is "none"). */
export function groupTickState(fields: readonly SerialRegisterField[], ticked: ReadonlySet<string>): "all" | "some" | "none" {
  const n = fields.filter((f) => ticked.has(f.ID)).length;
  if (n === 0) return "none";
  return n === fields.length ? "all" : "some";
}

/** The ticked fields of a group that hold a pending edit. */
export function pendingTicked(fields: readonly SerialRegisterField[], state: FieldState): SerialRegisterField[] {
  return fields.filter((f) => state.ticked.has(f.ID) && f.ID in state.edits);
}

/** Whether any field of the state holds a pending edit. */
export function hasEdits(state: FieldState): boolean {
  return Object.keys(state.edits).length > 0;
}
