/*
 * Runs a device control request as a host task. startDeviceControl() builds the packets first and
 * hands them to the service, whose task then calls controlOutputs(). That passes a send and a
 * progress function to runDeviceControl(): music goes through hostRequest() and needs an answer,
 * while other kinds go through sendOnce().
 */
#include "rcunet/rcu_device_control.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "link/rcu_commands.h"

namespace {

constexpr char kTitle[] = "本地设备控制";
// The host's answer to a music packet that it carries out; another fourth byte is a refusal.
constexpr uint8_t kMusicAccepted[] = {0x12, 0x15, 0x01, 0x01};

// The size is compared first because std::equal reads four bytes of the data. Bytes after those
// four are ignored.
bool isMusicAccepted(ByteView data) {
  return data.size() >= std::size(kMusicAccepted) && std::equal(std::begin(kMusicAccepted), std::end(kMusicAccepted), data.begin());
}

// Sends one control packet without waiting for an answer: the hosts do not answer outputs.
Status sendOnce(RCUService& service, UdpSocket& socket, const RCUHost& host, ByteView packet) {
  const std::optional<MacAddress> mac = parseMacText(host.MAC);
  if (!mac) return fail(kHostMacInvalid);
  auto to = hostAddress(host);
  if (!to) return fail(to.error());
  const Bytes datagram = encodeRCU(requestHead(host), rcucmd::kDeviceControl, service.nextFrame(), host.Project, packet, *mac);
  return service.send(socket, *to, datagram);
}

Status controlOutputs(RCUService& service, std::stop_token ctx, const RCUHost& host, const DeviceControl& control,
                      const std::vector<Bytes>& packets) {
  // Holding the shared pointer keeps the socket object alive for the whole run. A null one fails
  // at the first packet sent without an answer, so the failure passes through runDeviceControl().
  const std::shared_ptr<UdpSocket> socket = service.socket();
  const std::chrono::milliseconds timeout(service.config().Timeout);
  const bool music = control.Kind == "music";
  service.log("info", deviceControlLogText(control));

  auto send = [&](ByteView packet) -> Status {
    if (music) {
      auto answer = service.hostRequest(ctx, rcucmd::kDeviceControl, rcucmd::kDeviceControl, packet, timeout, host, 0,
                                        isMusicAccepted);
      if (!answer) return fail(answer.error());
      return ok();
    }
    if (!socket) return fail(kRCUClosed);
    return sendOnce(service, *socket, host, packet);
  };
  // The host ID goes first, so that the receiver can tell whose result it is.
  auto progress = [&](const DeviceControlResult& r) { service.emit("rcu-control-result", Json::array({host.ID, r})); };
  return runDeviceControl(ctx, packets, music, send, progress).status;
}

}  // namespace

Status startDeviceControl(RCUService& service, const std::string& hostID, const DeviceControl& control) {
  auto packets = deviceControlPackets(control);
  if (!packets) return fail(packets.error());
  // The task can outlive this call, so the control and its packets are captured by value. The
  // service is captured by reference and must outlive the task.
  return service.start(hostID, kTitle, [&service, control, packets = std::move(*packets)](std::stop_token ctx, const RCUHost& host) {
    return controlOutputs(service, ctx, host, control, packets);
  });
}
