// What the backend offers the page: every method of `App` with its arguments and result, every
// event with its arguments, and the records that cross the bridge. Member names are the
// backend's JSON member names. A method that returns nothing (or only an error) resolves to
// null; a failed call rejects with an Error whose message is the backend's text.
//
// Methods are grouped by area. `BoundMethods` are the ones the backend binds today; the areas in
// `UnboundMethods` are declared ahead of their backend so that the pages being written against
// them are checked too, and move to `BoundMethods` when the backend binds them
// (test/backend-api.test.ts compares both lists with the backend's sources).

// ---- application core, serial ports, settings ----

/** One line of a communication log ("log" and "rcu-log" events). */
export interface LogLine {
  Kind: "info" | "error" | "tx" | "rx";
  Text: string;
  /** Local time of day, HH:MM:SS.mmm. */
  Time: string;
}

export interface PortOption {
  /** As the system names it ("COM3", "/dev/ttyUSB0"). */
  Name: string;
  /** The device's friendly name; empty when unknown. */
  Description: string;
}

/** The upgrade parameters of one bus device type. */
export interface Profile {
  DeviceType: number;
  Name: string;
  DataLength: number;
  BlockLength: number;
  Protocol: string;
}

export interface ProfileDoc {
  Version: number;
  /** Null or missing only in a document that fails validation. */
  Profiles: Profile[] | null;
}

export interface CoreMethods {
  Ports(): Promise<PortOption[]>;
  /** "0.0.0.0" first, then every IPv4 address of the machine. */
  LocalIPs(): Promise<string[]>;
  /** The chosen firmware file, or "" when the dialog was cancelled. */
  ChooseFile(): Promise<string>;
  /** Saves the communication log text through a save dialog (cancel is no error). */
  ExportLog(text: string): Promise<null>;
  LoadSettings(): Promise<string>;
  SaveSettings(text: string): Promise<null>;
  Profiles(): Promise<ProfileDoc>;
  SaveProfiles(doc: ProfileDoc): Promise<null>;
  /** The session journal's line for the communication log. */
  SessionLogInfo(): Promise<string>;
  /** Starts (after a save dialog) or stops recording received bytes; the file, or "" for none. */
  SetReceiveFile(enable: boolean): Promise<string>;
}

// ---- serial tool: link and burning ----

export type LinkMode = "serial" | "udp";

/** The `Connect` request. */
export interface Config {
  Mode: LinkMode;
  Port: string;
  LocalIP: string;
  LocalPort: number;
  RemoteIP: string;
  RemotePort: number;
  AppBaud: number;
}

/** A bus device found by search. */
export interface Device {
  Address: number;
  Kind: number;
  Boot: number;
  App: number;
  Name: string;
  /** "Boot", "APP" or empty. */
  Area: string;
  GUID: string;
}

/** A parsed firmware file (`Preview`). */
export interface Image {
  Path: string;
  Start: number;
  End: number;
  Size: number;
  /** 32-bit sum, "%08X". */
  Checksum: string;
  Version: string;
  Modified: string;
  MD5: string;
  FileSize: number;
  /** -1 when the version marker's number is decimal, else 0. */
  LegacyVersion: number;
}

/** The burning request (`Start`). Text members marked hex are hexadecimal texts. */
export interface Task {
  Action: string;
  /** Firmware path (upgrade, group). */
  File: string;
  /** Hex start address of .bin and .dat files. */
  BinStart: string;
  /** Hex: the tool's own bus address, the target address, the search range, the device type. */
  From: string;
  Start: string;
  Range: string;
  Kind: string;
  /** Hex: Boot time-out and valid-time values. */
  BootTimeout: string;
  Valid: string;
  AppBaud: number;
  BootBaud: number;
  UpgradeBaud: number;
  /** ms. */
  Timeout: number;
  Repeat: number;
  /** ms. */
  Interval: number;
  /** Pass-through channel, duration and forward time-out (UDP link). */
  Channel: number;
  Duration: number;
  ForwardTimeout: number;
  /** Not read by the task: the device type's profile decides. */
  DataLength: number;
  BlockLength: number;
  /** Hex: readFlash and readEEPROM start address. */
  ReadAddress: string;
  ReadLength: number;
  /** Jump target: 1 Boot, 2 APP. */
  Region: number;
  /** Hex: the check command's values. */
  CheckStart: string;
  CheckEnd: string;
  CheckValue: string;
  /** The devices to upgrade, in the page's order. */
  Devices: Device[];
}

/** The serial tool's state as the backend holds it (`SerialState`), for a page that starts late. */
export interface SerialStateInfo {
  Connected: boolean;
  /** The open link's settings; empty texts and zeros while none is open. */
  Mode: LinkMode | "";
  Port: string;
  LocalIP: string;
  LocalPort: number;
  RemoteIP: string;
  RemotePort: number;
  AppBaud: number;
  /** The running task's action, "" when none runs. */
  Task: string;
  /** A serial host operation holds the line. */
  HostBusy: boolean;
}

/** Where a running search stands ("search-progress"). */
export interface SearchStep {
  Address: number;
  /** The address's place in the searched range, 1-based, of `Count`. */
  Index: number;
  Count: number;
  /** The baud rate listened at now. */
  Baud: number;
  ElapsedMs: number;
  /** The search's whole window. */
  WindowMs: number;
}

/** How a burning task ended. */
export type TaskOutcome = "done" | "stopped" | "failed";

export interface SerialToolMethods {
  /** The link and the running task as the backend holds them. */
  SerialState(): Promise<SerialStateInfo>;
  Connect(config: Config): Promise<null>;
  Disconnect(): Promise<null>;
  /** Sends typed hex bytes on the open serial port. */
  Raw(text: string): Promise<null>;
  Preview(path: string, binStart: string, dataLength: number): Promise<Image>;
  /** Starts a burning task; it reports through "device", "progress" and "finished". */
  Start(task: Task): Promise<null>;
  Stop(): Promise<null>;
}

// ---- window (the shell's methods) ----

export interface WindowPosition {
  X: number;
  Y: number;
}

export type ResizeEdge = "n" | "s" | "e" | "w" | "nw" | "ne" | "sw" | "se";

export interface WindowMethods {
  WindowMinimise(): Promise<null>;
  WindowToggleMaximise(): Promise<null>;
  WindowIsMaximised(): Promise<boolean>;
  WindowGetPosition(): Promise<WindowPosition>;
  /** Whether a drag started (the button must still be held). */
  WindowStartMove(button: number): Promise<boolean>;
  WindowStartResize(edge: ResizeEdge, button: number): Promise<boolean>;
  Quit(): Promise<null>;
}

/** Bound only when the program runs with its test hooks. */
/** A file dialog the backend asks the page for (serve mode: "dialog-request"). */
export interface DialogRequest {
  ID: number;
  Kind: "open" | "save" | "folder";
  Title: string;
  DefaultDirectory: string;
  DefaultName: string;
  Filters: { Name: string; Pattern: string }[];
}

/** A folder of the program's machine, for the page's save and folder dialogs. */
export interface FolderListing {
  Path: string;
  /** "" at the root. */
  Parent: string;
  /** Folders first, then files; hidden ones left out. */
  Entries: { Name: string; Folder: boolean }[];
}

/** The answers to the backend's file dialogs (serve mode; bound by the shell). */
export interface PageDialogMethods {
  /** Answers a save or folder dialog with `path` ("" cancels any dialog). */
  DialogAnswer(id: number, path: string): Promise<null>;
  /** One chunk (Base64) of the file an open dialog uploads; the last one answers it. */
  DialogUpload(id: number, name: string, offset: number, data: string, last: boolean): Promise<null>;
  /** The folder `path` ("" = the user's home folder). */
  DialogListFolder(path: string): Promise<FolderListing>;
}

export interface TestHookMethods {
  /** The next file or folder dialog answers `path` ("" = cancelled). */
  TestQueueDialog(path: string): Promise<null>;
  /** The next message box answers with the button labelled `label`. */
  TestQueueMessageBox(label: string): Promise<null>;
  TestCloseWindow(): Promise<boolean>;
  /** RCU host upgrades send to the TFTP service on `tftpPort` and wait `reportWindowMs` for the report. */
  TestRCUUpgrade(tftpPort: number, reportWindowMs: number): Promise<null>;
}

// ---- RCU network: service, hosts, devices ----

/** The `RCUOpen` request. */
export interface RCUConfig {
  /** "0.0.0.0" = every adapter. */
  LocalIP: string;
  /** Empty, or the one address searched. */
  TargetIP: string;
  /** The history folder of read-outs. */
  SaveDir: string;
  LocalPort: number;
  Project: number;
  /** ms per attempt. */
  Timeout: number;
  Retry: number;
  SearchSeconds: number;
}

export interface RCUAdapter {
  Name: string;
  IP: string;
}

export interface RCUHost {
  /** MAC text when known, else "IP:port". */
  ID: string;
  IP: string;
  MAC: string;
  /** "AA55" or "AA56". */
  Protocol: string;
  Project: number;
  Port: number;
  Online: boolean;
  Missed: number;
  /** Decoded host information items. */
  Info: Record<string, string>;
}

export interface RCUDevice {
  Type: number;
  Address: number;
  /** The type's name; empty for an unknown type. */
  Name: string;
  /** The detail items once read. */
  Detail: Record<string, unknown> | null;
  /** Why reading the details failed; empty otherwise. */
  Error: string;
}

export type RCUDeviceSelection = Pick<RCUDevice, "Type" | "Address">;

export interface RCUNetworkMethods {
  RCUAdapters(): Promise<RCUAdapter[]>;
  RCUOpen(config: RCUConfig): Promise<null>;
  RCUClose(): Promise<null>;
  RCUSearch(): Promise<null>;
  RCUStop(): Promise<null>;
  /** Starts reading the host's device list ("rcu-devices", then "rcu-finished"). */
  RCUDevices(hostID: string): Promise<null>;
  /** Starts reading the details of `devices` ("rcu-detail" each, then "rcu-finished"). */
  RCUDetails(hostID: string, devices: RCUDeviceSelection[]): Promise<null>;
}

// ---- RCU logs: read-out, sessions, history ----

export interface RCUReadOptions {
  HostID: string;
  Kind: "log" | "sram";
  /** SRAM only: the first address, hexadecimal. */
  Address: string;
  Length: number;
  /** Log only: read the whole log area. */
  All: boolean;
  AutoSave: boolean;
}

/** One parsed log record. */
export interface RCULogRecord {
  sn: number;
  timestamp: string;
  log_type: number;
  log_type_name: string;
  sub_event: number;
  sub_event_name: string;
  detail: Record<string, string | number>;
  detail_text: string;
  raw_payload: string;
  frame_offset: number;
  frame_length: number;
  is_valid: boolean;
  parse_warning: string;
  /** Present (true) only where the sequence number does not follow the previous record's. */
  sn_gap?: boolean;
}

export interface RCUSegment {
  Address: number;
  Offset: number;
  Length: number;
  Missing: boolean;
}

/** One log or SRAM read, or a reloaded file. */
export interface RCUSession {
  ID: string;
  Name: string;
  HostID: string;
  IP: string;
  MAC: string;
  Kind: "log" | "sram";
  Status: string;
  Error: string;
  Path: string;
  Address: number;
  Requested: number;
  Read: number;
  Records: RCULogRecord[];
  Segments: RCUSegment[];
  /** Absent while empty. */
  RawSHA256?: string;
}

export interface RCUHistoryFile {
  Name: string;
  Path: string;
  MAC: string;
  Size: number;
}

export type RCUExportFormat = "dat" | "csv" | "json";

export interface RCULogMethods {
  /** Starts a read ("rcu-session", "rcu-records", "rcu-read-progress", then "rcu-finished"). */
  RCURead(options: RCUReadOptions): Promise<null>;
  RCUDirectory(): Promise<string>;
  /** The chosen folder, or "" when cancelled. */
  RCUChooseDirectory(): Promise<string>;
  RCUDropSession(id: string): Promise<null>;
  RCUClearRecords(id: string): Promise<null>;
  /** Hexadecimal view of `length` raw bytes from `offset`. */
  RCURaw(id: string, offset: number, length: number): Promise<string>;
  RCUExport(id: string, format: RCUExportFormat): Promise<null>;
  /** The loaded session, or null when the dialog was cancelled. */
  RCUImport(): Promise<RCUSession | null>;
  RCUExportCommunication(text: string): Promise<null>;
  RCUHistory(): Promise<RCUHistoryFile[]>;
  RCULoadHistory(path: string): Promise<RCUSession>;
  RCUHistoryAll(mac: string): Promise<RCUSession>;
}

// ---- RCU host upgrade ----

/** A checked upgrade or configuration file; the empty record when the dialog was cancelled. */
export interface RCUFirmware {
  Path: string;
  Size: number;
  Blocks: number;
  MD5: string;
  Format: string;
  Start: number;
  Config: boolean;
}

export type RCUUpgradeState = "running" | "success" | "warning" | "error";

export interface RCUUpgradeMethods {
  RCUChooseFirmware(): Promise<RCUFirmware>;
  RCUChooseConfig(): Promise<RCUFirmware>;
  /** Starts the upgrade of `hostID` with the file chosen, checked against its `md5`. */
  RCUUpgrade(hostID: string, path: string, md5: string): Promise<null>;
  RCUConfigDownload(hostID: string, path: string, md5: string): Promise<null>;
}

export interface BoundMethods
  extends CoreMethods,
    SerialToolMethods,
    WindowMethods,
    PageDialogMethods,
    TestHookMethods,
    RCUNetworkMethods,
    RCULogMethods,
    RCUUpgradeMethods,
    RegisterMethods,
    SerialHostMethods,
    DirectNetworkMethods {}

// ==== Declared ahead of the backend: not yet bound ====

// ---- registers and device control (network and serial host) ----

export interface SerialRegisterEdit {
  ID: string;
  /** The new value in the field's text form. */
  Value: string;
}

/** One row of the register field table. */
export interface SerialRegisterField {
  ID: string;
  Group: string;
  Name: string;
  Format: string;
  Hint: string;
  Offset: number;
  Width: number;
  ReadOnly: boolean;
  Protected: boolean;
}

export type RegisterAction =
  | "read-registers"
  | "write-register"
  | "restart-network"
  | "read-register-fields"
  | "write-register-fields";

/** The `RCURegisters` request. */
export interface RCURegisterRequest {
  HostID: string;
  Action: RegisterAction;
  Offsets?: number[];
  Value?: number | null;
  FieldGroup?: string;
  FieldIDs?: string[];
  FieldEdits?: SerialRegisterEdit[];
}

export interface SerialHostRegister {
  Offset: number;
  Value: number;
}

export interface SerialHostModels {
  Module: string;
  Board: string;
}

/** Result of a serial host operation or of a network register action. */
export interface SerialHostResult {
  Message: string;
  Models: SerialHostModels;
  MAC: string;
  DebugMask: number;
  Registers: SerialHostRegister[] | null;
  /** Field ID → text. */
  FieldValues: Record<string, string> | null;
}

/** A local output control request of an RCU host. */
export interface DeviceControl {
  Kind: "relay" | "do" | "dimming" | "music";
  /** relay/do: "on", "off"; dimming: "set"; music: "play", "pause", "single". */
  Action: string;
  /** Circuit numbers, 1-based; empty for music. */
  Loops: number[];
  Brightness: number;
  Folder: number;
  Track: number;
}

export interface DeviceControlResult {
  Message: string;
  Sent: number;
  Total: number;
  Acknowledged: boolean;
}

/** The `SerialHostOperation` request. */
export interface SerialHostRequest {
  Device: Device;
  Action: RegisterAction | "read-mac" | "set-debug" | "read-models" | "write-models" | "device-control";
  TimeoutMS: number;
  Control?: DeviceControl;
  Models?: SerialHostModels;
  DebugMask?: number;
  Offsets?: number[];
  Value?: number | null;
  FieldGroup?: string;
  FieldIDs?: string[];
  FieldEdits?: SerialRegisterEdit[];
}

export interface RegisterMethods {
  /** Starts a register task; it ends with "rcu-register-result" and "rcu-finished". */
  RCURegisters(request: RCURegisterRequest): Promise<null>;
  /** Starts a control task ("rcu-control-result", then "rcu-finished"). */
  RCUDeviceControl(hostID: string, control: DeviceControl): Promise<null>;
  SerialRegisterFields(): Promise<SerialRegisterField[]>;
}

export interface SerialHostMethods {
  /** Runs to completion; the page waits for the result. */
  SerialHostOperation(request: SerialHostRequest): Promise<SerialHostResult>;
}

// ---- direct network ----

export interface DirectAddress {
  Address: string;
  Prefix: number;
  SkipAsSource: boolean;
  Persistent: boolean;
}

export interface DirectGateway {
  Gateway: string;
  Metric: number;
  Persistent: boolean;
}

export interface DirectSnapshot {
  AdapterID: string;
  Name: string;
  DHCP: boolean;
  DNSAuto: boolean;
  Addresses: DirectAddress[];
  Gateways: DirectGateway[];
  DNS: string[];
}

export interface DirectAdapter {
  /** Interface GUID, lower case, without braces. */
  ID: string;
  Name: string;
  Description: string;
  Status: string;
  IPs: string[];
}

export interface DirectStatus {
  Active: boolean;
  Recovery: boolean;
  Changed: boolean;
  Busy: boolean;
  Original: DirectSnapshot | null;
  Current: DirectSnapshot | null;
  Message: string;
}

/** The `DirectNetworkApply` request. */
export interface DirectConfig {
  AdapterID: string;
  PCIP: string;
  Mask: string;
  TargetIP: string;
}

export interface DirectNetworkMethods {
  DirectNetworkAdapters(): Promise<DirectAdapter[]>;
  DirectNetworkPreview(adapterID: string): Promise<DirectSnapshot>;
  DirectNetworkStatus(): Promise<DirectStatus>;
  DirectNetworkApply(config: DirectConfig): Promise<null>;
  DirectNetworkRestore(force: boolean): Promise<null>;
}

/** Every method is bound today; new areas are declared here ahead of their backend. */
export interface UnboundMethods {}

/** The backend object as the page sees it: `app.<Method>(...args)`. */
export interface AppApi extends BoundMethods, UnboundMethods {}

export type MethodName = keyof AppApi;

// ---- events: name → arguments ----

export interface BoundEvents {
  log: [line: LogLine];
  connection: [open: boolean];
  device: [device: Device];
  /** `percent` is -1 on failure. */
  progress: [device: Device, percent: number, phase: string];
  finished: [message: string, outcome: TaskOutcome];
  "search-progress": [step: SearchStep];
  "dialog-request": [request: DialogRequest];
  "dialog-done": [id: number];
  "receive-file-error": [error: string];
  "rcu-connection": [open: boolean];
  "rcu-hosts": [hosts: RCUHost[]];
  "rcu-log": [line: LogLine];
  "rcu-finished": [message: string];
  "rcu-devices": [hostID: string, devices: RCUDevice[], total: number];
  "rcu-detail": [hostID: string, device: RCUDevice];
  "rcu-session": [session: RCUSession];
  "rcu-records": [sessionID: string, records: RCULogRecord[]];
  "rcu-read-progress": [sessionID: string, read: number, requested: number];
  /** `step` 1–6; `elapsed` in seconds. */
  "rcu-upgrade-step": [step: number, state: RCUUpgradeState, text: string, elapsed: number];
  "rcu-upgrade-progress": [stage: string, done: number, total: number];
  "rcu-upgrade-status": [text: string];
  /** Seconds left of the wait for the host's report; whether the notification was acknowledged. */
  "rcu-upgrade-wait": [secondsLeft: number, acknowledged: boolean];
  "rcu-register-result": [hostID: string, result: SerialHostResult | null, error: string];
  "rcu-control-result": [hostID: string, result: DeviceControlResult];
  "serial-control-progress": [result: DeviceControlResult];
}

/** Declared ahead of the backend: not yet emitted. */
export interface UnboundEvents {}

export interface BackendEvents extends BoundEvents, UnboundEvents {
  /** Emitted by the bridge itself, once, when the backend is gone. */
  "bridge-lost": [reason: string];
}

export type EventName = keyof BackendEvents;

export type BackendListener<E extends EventName> = (...args: BackendEvents[E]) => void;

/** Subscribes `fn` to `event`; returns the function that unsubscribes it. */
export type Subscribe = <E extends EventName>(event: E, fn: BackendListener<E>) => () => void;
