/*
 * Lets a client query, configure and use two bus channels through pass-through commands. A
 * channel's baud rate doubles as its mode: 0 means idle, and a rate set by a configure command
 * opens it for forwarding. The mutex covers only the access to that rate and is released before
 * send or transmit is called, so callbacks run without it.
 */
#include "sim/pass_through.h"

namespace {

constexpr uint8_t kModeIdle = 1;
constexpr uint8_t kModePassing = 2;
constexpr uint8_t kAccepted = 0;
constexpr uint8_t kRefused = 1;

// The host's baud code table.
int baudOfCode(uint8_t code) {
  static constexpr int kRates[] = {0, 9600, 14400, 19200, 38400, 56000, 57600, 115200, 2400};
  // Code 1 gives 9600 and code 8 gives 2400. Code 0 and codes from 9 up give 0, which configure
  // refuses.
  return code < std::size(kRates) ? kRates[code] : 0;
}

}  // namespace

PassThrough::PassThrough(SimBus* channel1, SimBus* channel2) {
  channels_[0].bus = channel1;
  channels_[1].bus = channel2;
}

int PassThrough::channelBaud(int channel) const {
  if (channel < 1 || channel > kChannels) return 0;
  std::lock_guard lock(mu_);
  return channels_[size_t(channel - 1)].baud;
}

void PassThrough::handle(ByteView data, const Send& send) {
  if (data.size() < 2) return;
  const uint8_t sub = data[0];
  const int number = data[1];
  // Null for an unknown channel number: a query then answers idle, configure refuses, and forward
  // stays silent.
  Channel* channel = number >= 1 && number <= kChannels ? &channels_[size_t(number - 1)] : nullptr;

  switch (sub) {
    case rcucmd::kPassThroughQuery: {
      int baud = 0;
      if (channel != nullptr) {
        std::lock_guard lock(mu_);
        baud = channel->baud;
      }
      const Bytes reply{rcucmd::kPassThroughQuery, baud > 0 ? kModePassing : kModeIdle};
      send(rcucmd::kPassThrough, reply);
      return;
    }
    case rcucmd::kPassThroughConfigure: {
      // A missing code byte counts as rate 0 and is refused like an unknown code.
      const int baud = data.size() >= 3 ? baudOfCode(data[2]) : 0;
      if (channel == nullptr || baud == 0) {
        send(rcucmd::kPassThrough, Bytes{rcucmd::kPassThroughConfigure, kRefused});
        return;
      }
      {
        std::lock_guard lock(mu_);
        channel->baud = baud;
      }
      send(rcucmd::kPassThrough, Bytes{rcucmd::kPassThroughConfigure, kAccepted});
      return;
    }
    case rcucmd::kPassThroughForward: {
      if (channel == nullptr || channel->bus == nullptr || data.size() < 3) return;
      int baud = 0;
      {
        std::lock_guard lock(mu_);
        baud = channel->baud;
      }
      if (baud == 0) return;  // not passing through: the frame is not the bus's
      // The frame starts after three leading bytes, the third of which is not examined here. Each
      // reply from the bus goes back with two zero bytes in front.
      channel->bus->transmit(data.subspan(3), baud, SimBus::Clock::now(), [&](ByteView reply, int) {
        Bytes forwarded{0, 0};
        forwarded.insert(forwarded.end(), reply.begin(), reply.end());
        send(rcucmd::kForwarded, forwarded);
      });
      return;
    }
    default: return;
  }
}
