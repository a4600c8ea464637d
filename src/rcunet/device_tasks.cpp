/*
 * Reads a host's devices through tasks that run on the RCU service. The start functions check
 * their input and hand the service a function; that function sends requests to the host, emits an
 * event after each page or device, and its returned status is the outcome of the task. Events
 * already emitted stand even when the task later fails or is stopped.
 */
#include "rcunet/device_tasks.h"

#include <algorithm>
#include <utility>

#include "base/cancel.h"
#include "link/rcu_commands.h"

namespace {

constexpr char kListTitle[] = "读取设备列表";
constexpr char kDetailsTitle[] = "查询设备详情";
constexpr char kNoDevices[] = "请选择需要查询的设备";
constexpr char kDeviceOutOfRange[] = "设备类型和地址应在 0～255 范围内";
constexpr char kTooManyPages[] = "设备列表分页次数超限";
constexpr char kDetailStatus[] = "状态 0x%02X";
constexpr char kDetailIncomplete[] = "详情回复不完整";
constexpr char kDetailsFailed[] = "详情查询完成，%d 台设备查询失败";
// Bounds the paging loop, which otherwise ends only on an error or when the host's total is
// reached.
constexpr int kMaxPages = 65536;

bool isByte(int64_t v) { return v >= 0 && v <= 255; }

Status readDeviceList(RCUService& service, std::stop_token ctx, const RCUHost& host) {
  std::vector<RCUDevice> devices;
  int start = 0;
  for (int page = 0;; ++page) {
    if (page >= kMaxPages) return fail(kTooManyPages);
    // The start index goes out low byte first: 300 is sent as 2C 01.
    const Bytes request{rcucmd::kDeviceList, uint8_t(start), uint8_t(start >> 8)};
    auto reply = service.request(ctx, rcucmd::kDevices, request, [](ByteView d) {
      return d.size() >= 2 && d[0] == rcucmd::kDeviceList;
    }, host);
    if (!reply) return fail(reply.error());
    auto parsed = parseDeviceListPage(*reply, start);
    if (!parsed) return fail(parsed.error());

    for (auto [type, address] : parsed->pairs) devices.push_back(makeDevice(type, address));
    // Emitted before the end test, so a host without devices still yields one event with an empty
    // list.
    service.emit("rcu-devices", Json::array({host.ID, devices, parsed->total}));
    // Advances by the number of devices received, so the page size is the host's choice: 300
    // devices in pages of 100 are asked for from 0, 100 and 200.
    const int next = start + int(parsed->pairs.size());
    if (next >= parsed->total) return ok();
    start = next;
  }
}

// A device that fails is recorded and the next one is asked; only a stop ends the loop early.
Status readDeviceDetails(RCUService& service, std::stop_token ctx, const RCUHost& host,
                         const std::vector<RCUDevice>& devices) {
  int failed = 0;
  for (const RCUDevice& asked : devices) {
    const uint8_t type = uint8_t(asked.Type);
    const uint8_t address = uint8_t(asked.Address);
    auto reply = service.request(ctx, rcucmd::kDevices, Bytes{rcucmd::kDeviceDetail, type, address}, [&](ByteView d) {
      if (d.size() < 2 || d[0] != rcucmd::kDeviceDetail) return false;
      // A reply with a non-zero status is accepted without comparing the device; a successful one
      // must repeat the type and address asked for.
      return d[1] != 0 || (d.size() >= 4 && d[2] == type && d[3] == address);
    }, host);
    // Tested before the reply is judged, so a stop ends the task rather than being recorded as
    // this device's error.
    if (Status running = checkStop(ctx); !running) return running;

    RCUDevice device = makeDevice(type, address);
    if (!reply) {
      device.Error = reply.error().message();
    } else if ((*reply)[1] != 0) {
      device.Error = formatMessage(kDetailStatus, (*reply)[1]);
    } else if (reply->size() >= kDetailReplyBytes) {
      device.Detail = decodeDeviceDetail(*reply);
    } else {
      device.Error = kDetailIncomplete;
    }
    if (!device.Error.empty()) ++failed;
    service.emit("rcu-detail", Json::array({host.ID, device}));
  }
  if (failed > 0) return fail(errorf(kDetailsFailed, failed));
  return ok();
}

}  // namespace

Status startDeviceList(RCUService& service, const std::string& hostID) {
  return service.start(hostID, kListTitle,
                       [&service](std::stop_token ctx, const RCUHost& host) { return readDeviceList(service, ctx, host); });
}

Status startDeviceDetails(RCUService& service, const std::string& hostID,
                          const std::vector<RCUDeviceSelection>& selection) {
  if (selection.empty()) return fail(kNoDevices);
  std::vector<RCUDevice> devices;
  for (const RCUDeviceSelection& s : selection) {
    // One entry out of range refuses the whole selection before any task starts. The check also
    // lets the later casts to int and uint8_t keep the values.
    if (!isByte(s.Type) || !isByte(s.Address)) return fail(kDeviceOutOfRange);
    devices.push_back(RCUDevice{.Type = int(s.Type), .Address = int(s.Address)});
  }
  // `devices` is captured by value because the task goes on after this function returns; `service`
  // is only referenced and must outlive the task.
  return service.start(hostID, kDetailsTitle, [&service, devices](std::stop_token ctx, const RCUHost& host) {
    return readDeviceDetails(service, ctx, host, devices);
  });
}
