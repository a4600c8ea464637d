// The simulated host's register and device control side on the network: commands 0x30 and 0x31
// on its register map, 0xD3 on its outputs, and the register map it starts with.
#include <string>

#include "base/gbk.h"
#include "link/rcu_commands.h"
#include "sim/rcu_host.h"

namespace {

// The answer to a music request the player takes; a refusal carries another fourth byte.
constexpr uint8_t kMusicAnswer[] = {0x12, 0x15, 0x01};
constexpr uint8_t kMusicAccepted = 0x01;
constexpr uint8_t kMusicRefused = 0x00;
constexpr size_t kMusicHeadBytes = 4;

void putText(SimRegisterMap& map, uint32_t offset, std::string_view text) {
  const Bytes gbk = gbkEncode(text).value_or(Bytes(text.begin(), text.end()));
  map.setBytes(offset, gbk);
}

void putAddress(SimRegisterMap& map, uint32_t offset, Ipv4Address ip) { map.setBytes(offset, ip.bytes); }

// A domain and, at `lengthOffset`, its length byte.
void putDomain(SimRegisterMap& map, uint32_t offset, uint32_t lengthOffset, std::string_view domain) {
  putText(map, offset, domain);
  map.setBytes(lengthOffset, Bytes{uint8_t(domain.size())});
}

}  // namespace

void loadHostRegisters(SimRegisterMap& map, const SimHostSpec& spec) {
  const Ipv4Address ip = spec.address.ip;
  const auto& b = ip.bytes;
  putAddress(map, 0x0000, ip);
  map.setWord(0x0004, spec.address.port);
  putAddress(map, 0x0008, Ipv4Address{{255, 255, 255, 0}});
  putAddress(map, 0x000C, Ipv4Address{{b[0], b[1], b[2], 254}});
  putAddress(map, 0x0010, Ipv4Address{{8, 8, 8, 8}});
  map.setBytes(0x0014, Bytes(spec.mac.begin() + 2, spec.mac.end()));  // the MAC's last four bytes
  putAddress(map, 0x0018, Ipv4Address{{b[0], b[1], b[2], 1}});
  map.setWord(0x001C, 9000);
  map.setBytes(0x0030, Bytes{2, 1, 1});  // DHCP off, configured IP, local server
  map.setWord(0x0034, 30000);
  map.setWord(0x0038, spec.project);
  map.setBytes(0x003C, Bytes{0x02, 0x06, 0x01, 0x00});  // firmware version
  map.setBytes(0x0040, Bytes{0x00, 0x00, 0x00, 0x07});  // configuration version
  map.setWord(0x0044, spec.room);
  map.setWord(0x0048, 2);
  map.setWord(0x004C, 1);
  map.setWord(0x0050, 3);
  putDomain(map, 0x0060, 0x005C, "rcu.example.com");
  map.setWord(0x00A0, 5000);
  putText(map, 0x0100, std::to_string(spec.room));
  putText(map, 0x0110, "大床房");
  putText(map, 0x0120, spec.roomNote);
  map.setBytes(0x0180, Bytes{69, 0, 30, 0});  // TFTP port and upload time
  putDomain(map, 0x0185, 0x0184, "log.example.com");
  map.setBytes(0x01C8, Bytes{0x5B, 0x07, 60, 0});  // MQTT port 1883, period 60 s
  map.setWord(0x01CC, 0x0000B7E8);
  map.setBytes(0x01D0, Bytes{1});  // address mode: domain
  putAddress(map, 0x01D4, Ipv4Address{{10, 0, 0, 5}});
  putDomain(map, 0x01D8, 0x01D1, "mqtt.example.com");
  map.setBytes(0x0218, Bytes(0x0248 - 0x0218, 0xFF));  // no key, no password
  map.setBytes(SimRegisterMap::kUUIDBegin, Bytes{0x56, 0x58, 0x41, 0x52, spec.mac[2], spec.mac[3], spec.mac[4], spec.mac[5]});
}

std::vector<Bytes> SimRCUHost::answerMaintenance(const RCUPacket& request, uint8_t head, const SimHostSpec& spec,
                                                 const SimHostFaults& faults) {
  Bytes data;
  if (request.cmd == rcucmd::kReadRegisters) {
    auto reply = registers_.answerRead(request.data, faults.registers);
    if (!reply) return {};
    data = std::move(*reply);
  } else if (request.cmd == rcucmd::kWriteRegisters) {
    auto outcome = registers_.answerWrite(request.data, faults.registers);
    if (!outcome) return {};
    data = {outcome->status};
    if (outcome->restartRequested && faults.silentAfterRestart) {
      // Its answer still goes out; the restarted network then never comes back.
      std::lock_guard lock(mu_);
      faults_.silent = true;
    }
  } else {
    const SimOutputs::Outcome outcome = outputs_.apply(request.data, faults.refuseMusic);
    if (outcome != SimOutputs::Outcome::MusicAccepted && outcome != SimOutputs::Outcome::MusicRefused) return {};
    data.assign(std::begin(kMusicAnswer), std::end(kMusicAnswer));
    data.push_back(outcome == SimOutputs::Outcome::MusicAccepted ? kMusicAccepted : kMusicRefused);
    data.insert(data.end(), request.data.begin() + kMusicHeadBytes, request.data.end());
  }
  // Replies keep the request's frame number, as the hosts do.
  return {encodeRCU(head, request.cmd, request.frame, spec.project, data, spec.mac)};
}
