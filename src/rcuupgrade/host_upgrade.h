// The upgrade of an RCU host's application firmware and the download of a configuration file
// into it. Both run as a host task of the network service through one sequence:
//
//   1 announce   0xB2 (firmware) or 0xB5 (configuration) with the file's MD5 and block count;
//                the host answers 0x0A with status 0 when it accepts
//   2 transfer   the file by TFTP from a socket of the task's own (tftp.h)
//   3 check      0xB3 01: the host answers 01 once it has verified and stored the file
//   4 restart    the write-complete notification and the wait for the host's success report
//                (upgrade_completion.h)
//   6 done
//
// The page follows it through these events (emitted by the service's event function):
//   "rcu-upgrade-step"     step 1–6, "running" | "success" | "warning" | "error", text,
//                          seconds since the sequence began
//   "rcu-upgrade-progress" stage text, bytes done, bytes in total, and the transfer's figures
//                          {Percent, RateKBps, ElapsedSeconds, RemainingSeconds}: rate and time
//                          count from the transfer's start, RemainingSeconds is null while no
//                          rate is known; 1 KB = 1024 bytes
//   "rcu-upgrade-status"   the status line's text
//   "rcu-upgrade-wait"     seconds left of the report window, notification acknowledged
// A failure before the host has confirmed the write ends as "error"; after it as "warning"
// (step 5): the new file is stored, only the restart or its confirmation is in doubt.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

#include "base/bytes.h"
#include "base/error.h"
#include "rcunet/rcu_service.h"
#include "rcuupgrade/rcu_files.h"

// RCUUpgrade: loads the firmware at `path` anew (loadRCUFirmware; its errors are returned) and,
// when `md5` is exactly the loaded image's MD5, starts the host task "RCU 主机固件升级" on
// `hostID`. Errors: "固件文件已变化，请重新选择并核对", those of RCUService::start.
Status startRCUUpgrade(RCUService& service, const std::string& hostID, const std::string& path,
                       const std::string& md5);

// RCUConfigDownload: the same for a configuration file (loadRCUConfig), with the message
// "配置文件已变化，请重新选择并核对" and the task "RCU 配置文件下发".
Status startRCUConfigDownload(RCUService& service, const std::string& hostID, const std::string& path,
                              const std::string& md5);

// The sequence above for `bytes` described by `file`, to `host` whose TFTP service listens on
// `tftpPort`; runs on the calling host task. The TFTP socket is bound to the config's LocalIP,
// or, when that is 0.0.0.0, to the address the system routes to the host from. Timing: the
// announcement waits Timeout (at least 1.5 s) once, TFTP packets Timeout (at least 0.5 s) with
// Retry resends, the check 60 s, the notification 2 s, the report the service's report window.
Status upgradeHostWithPort(RCUService& service, std::stop_token ctx, const RCUHost& host, const RCUFirmware& file,
                           ByteView bytes, uint16_t tftpPort);
