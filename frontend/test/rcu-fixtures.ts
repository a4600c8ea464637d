// Records and sessions for the RCU read-out views' tests.
import type { RCULogRecord, RCUSession } from "../src/backend-api";

/** A parsed log record; `over` replaces members. */
export function record(over: Partial<RCULogRecord> = {}): RCULogRecord {
  return {
    sn: 1,
    timestamp: "2025-04-07 08:15:09.042",
    log_type: 2,
    log_type_name: "系统运行信息记录",
    sub_event: 1,
    sub_event_name: "PHY状态变化",
    detail: { raw: "01 01", state: 1, state_name: "插入" },
    detail_text: "PHY状态变化: 插入",
    raw_payload: "01 01",
    frame_offset: 0,
    frame_length: 15,
    is_valid: true,
    parse_warning: "",
    ...over,
  };
}

/** A finished session without records; `over` replaces members. */
export function session(over: Partial<RCUSession> = {}): RCUSession {
  return {
    ID: "1",
    Name: "0407-081509 192.168.1.50",
    HostID: "34:D0:B8:12:34:56",
    IP: "192.168.1.50",
    MAC: "34:D0:B8:12:34:56",
    Kind: "log",
    Status: "完整完成",
    Error: "",
    Path: "",
    Address: 0,
    Requested: 0,
    Read: 0,
    Records: [],
    Segments: [],
    ...over,
  };
}
