// The page's declarations of the backend against the backend's own sources: a method the backend
// binds or an event it emits under a name the page does not declare (or the other way round)
// would fail only at run time, in front of the user.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import type { BoundEvents, BoundMethods, UnboundEvents, UnboundMethods } from "../src/backend-api";

// The names of the declarations, as tables that tsc holds to the interfaces: a name missing
// here or not declared there does not compile.
const kBoundMethods = {
  Ports: true,
  LocalIPs: true,
  ChooseFile: true,
  ExportLog: true,
  LoadSettings: true,
  SaveSettings: true,
  Profiles: true,
  SaveProfiles: true,
  SessionLogInfo: true,
  SetReceiveFile: true,
  Connect: true,
  Disconnect: true,
  Raw: true,
  Preview: true,
  Start: true,
  Stop: true,
  SerialState: true,
  WindowMinimise: true,
  WindowToggleMaximise: true,
  WindowIsMaximised: true,
  WindowGetPosition: true,
  WindowStartMove: true,
  WindowStartResize: true,
  Quit: true,
  DialogAnswer: true,
  DialogUpload: true,
  DialogListFolder: true,
  TestQueueDialog: true,
  TestQueueMessageBox: true,
  TestCloseWindow: true,
  TestRCUUpgrade: true,
  RCUAdapters: true,
  RCUOpen: true,
  RCUClose: true,
  RCUSearch: true,
  RCUStop: true,
  RCUDevices: true,
  RCUDetails: true,
  RCURead: true,
  RCUDirectory: true,
  RCUChooseDirectory: true,
  RCUDropSession: true,
  RCUClearRecords: true,
  RCURaw: true,
  RCUExport: true,
  RCUImport: true,
  RCUExportCommunication: true,
  RCUHistory: true,
  RCULoadHistory: true,
  RCUHistoryAll: true,
  RCUChooseFirmware: true,
  RCUChooseConfig: true,
  RCUUpgrade: true,
  RCUConfigDownload: true,
  RCURegisters: true,
  RCUDeviceControl: true,
  SerialRegisterFields: true,
  SerialHostOperation: true,
  DirectNetworkAdapters: true,
  DirectNetworkPreview: true,
  DirectNetworkStatus: true,
  DirectNetworkApply: true,
  DirectNetworkRestore: true,
} satisfies Record<keyof BoundMethods, true>;

const kUnboundMethods = {} satisfies Record<keyof UnboundMethods, true>;

const kBoundEvents = {
  log: true,
  connection: true,
  device: true,
  progress: true,
  finished: true,
  "search-progress": true,
  "dialog-request": true,
  "dialog-done": true,
  "receive-file-error": true,
  "rcu-connection": true,
  "rcu-hosts": true,
  "rcu-log": true,
  "rcu-finished": true,
  "rcu-devices": true,
  "rcu-detail": true,
  "rcu-session": true,
  "rcu-records": true,
  "rcu-read-progress": true,
  "rcu-upgrade-step": true,
  "rcu-upgrade-progress": true,
  "rcu-upgrade-status": true,
  "rcu-upgrade-wait": true,
  "rcu-register-result": true,
  "rcu-control-result": true,
  "serial-control-progress": true,
} satisfies Record<keyof BoundEvents, true>;

const kUnboundEvents = {} satisfies Record<keyof UnboundEvents, true>;

/** The text of every product source file of the backend (tests and fuzzers left out). */
function backendSources(): string[] {
  const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "src");
  const texts: string[] = [];
  for (const entry of readdirSync(root, { recursive: true, encoding: "utf8" })) {
    if (!entry.endsWith(".cpp") || /_(test|fuzz)\.cpp$/.test(entry)) continue;
    texts.push(readFileSync(join(root, entry), "utf8"));
  }
  return texts;
}

function namesIn(texts: string[], pattern: RegExp): Set<string> {
  const names = new Set<string>();
  for (const text of texts) for (const m of text.matchAll(pattern)) names.add(m[1]!);
  return names;
}

const where = "frontend/src/backend-api.ts";

describe("backend declarations", () => {
  const sources = backendSources();

  // Each case: what the backend has, what the page declares as there and as still to come.
  it.each([
    {
      what: "method",
      backend: namesIn(sources, /\.bind\("([A-Za-z]+)"/g),
      bound: Object.keys(kBoundMethods),
      unbound: Object.keys(kUnboundMethods),
    },
    {
      what: "event",
      backend: namesIn(sources, /\b(?:event|emit)(?:Text|Stream)?\("([a-z][a-z-]*)"/g),
      bound: Object.keys(kBoundEvents),
      unbound: Object.keys(kUnboundEvents),
    },
  ])("declares every $what of the backend as bound, and only those", ({ what, backend, bound, unbound }) => {
    expect(backend.size, `no ${what} found in the backend's sources`).toBeGreaterThan(0);
    const undeclared = [...backend].filter((n) => !bound.includes(n) && !unbound.includes(n));
    const stillMarkedUnbound = unbound.filter((n) => backend.has(n));
    const gone = bound.filter((n) => !backend.has(n));
    expect(undeclared, `${what}s to declare in ${where}`).toEqual([]);
    expect(stillMarkedUnbound, `${what}s to move to the bound ones in ${where}`).toEqual([]);
    expect(gone, `${what}s declared bound in ${where} that the backend does not have`).toEqual([]);
  });
});
