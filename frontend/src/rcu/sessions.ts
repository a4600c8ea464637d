// The read-out sessions of the RCU workspace as the log and SRAM tabs see them: the session
// events taken into the state, the session strip of the selected host and the SRAM results.

import type { RCULogRecord, RCUSession, Subscribe } from "../backend-api";

/** The part of the workspace state that the read-out views own. */
export interface ReadoutState {
  hostID: string;
  sessions: Map<string, RCUSession>;
  /** The current log session and SRAM result; "" for none. */
  sessionID: string;
  sramID: string;
  /** 0-based page of the filtered records; byte offset of the raw view. */
  recordPage: number;
  rawOffset: number;
}

export const kReading = "读取中";

export function isReading(session: RCUSession | undefined): boolean {
  return session?.Status === kReading;
}

/**
 * "rcu-session", an import or a reloaded history file: the session is added or replaced; a log
 * session becomes the current one at page 0, an SRAM session the current result at offset 0.
 */
export function addSession(s: ReadoutState, session: RCUSession): void {
  const kept: RCUSession = { ...session, Records: session.Records ?? [], Segments: session.Segments ?? [] };
  s.sessions.set(kept.ID, kept);
  if (kept.Kind === "sram") {
    s.sramID = kept.ID;
    s.rawOffset = 0;
  } else {
    s.sessionID = kept.ID;
    s.recordPage = 0;
  }
}

/** "rcu-records": appended to the session's records; false when the session is unknown. */
export function appendRecords(s: ReadoutState, id: string, records: readonly RCULogRecord[]): boolean {
  const session = s.sessions.get(id);
  if (!session) return false;
  for (const r of records) session.Records.push(r);
  return true;
}

/** "rcu-read-progress": the session's byte counts. */
export function updateProgress(s: ReadoutState, id: string, read: number, requested: number): void {
  const session = s.sessions.get(id);
  if (!session) return;
  session.Read = read;
  session.Requested = requested;
}

/** The log sessions of the session strip: those of the selected host and those of none. */
export function logStrip(s: ReadoutState): RCUSession[] {
  return [...s.sessions.values()].filter((x) => x.Kind === "log" && (x.HostID === "" || x.HostID === s.hostID));
}

/**
 * The current log session; when it is not in the strip (dropped, or of another host) the last
 * session of the strip becomes current at page 0.
 */
export function currentLogSession(s: ReadoutState): RCUSession | undefined {
  const strip = logStrip(s);
  let current = strip.find((x) => x.ID === s.sessionID);
  if (!current) {
    current = strip[strip.length - 1];
    const id = current?.ID ?? "";
    if (id !== s.sessionID) {
      s.sessionID = id;
      s.recordPage = 0;
    }
  }
  return current;
}

export function sramResults(s: ReadoutState): RCUSession[] {
  return [...s.sessions.values()].filter((x) => x.Kind === "sram");
}

export function currentSram(s: ReadoutState): RCUSession | undefined {
  const session = s.sessions.get(s.sramID);
  return session?.Kind === "sram" ? session : undefined;
}

/** Forgets a session; a dropped SRAM result gives way to the last remaining one (offset 0). */
export function forgetSession(s: ReadoutState, id: string): void {
  s.sessions.delete(id);
  if (s.sramID === id) {
    const rest = sramResults(s);
    s.sramID = rest[rest.length - 1]?.ID ?? "";
    s.rawOffset = 0;
  }
}

const bound = new WeakSet<ReadoutState>();

/**
 * Takes the session events into `s`, once per state however many views ask: "rcu-session"
 * (then `changed()`), "rcu-records" and "rcu-read-progress" (the views that show them redraw
 * on their own).
 */
export function bindSessionEvents(s: ReadoutState, on: Subscribe, changed: () => void): void {
  if (bound.has(s)) return;
  bound.add(s);
  on("rcu-session", (session) => {
    addSession(s, session);
    changed();
  });
  on("rcu-records", (id, records) => void appendRecords(s, id, records));
  on("rcu-read-progress", (id, read, requested) => updateProgress(s, id, read, requested));
}
