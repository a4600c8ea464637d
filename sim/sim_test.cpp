// The simulated devices, the pass-through and the control channel, without the tool.
#include <gtest/gtest.h>

#include "base/crc16.h"
#include "link/rcu_commands.h"
#include "sim/pass_through.h"
#include "sim/sim_bus.h"
#include "sim/sim_config.h"
#include "sim/sim_control.h"
#include "sim/sim_device.h"

namespace {

// Builds a request from sender 0xFE. The length goes in before the sum, and the check byte is
// still zero while summing, which is the rule reply() follows for answers.
Bytes frame(uint8_t sequence, uint8_t kind, uint8_t address, uint8_t command, Bytes data) {
  Bytes f{0xFE, sequence, kind, address, 0, 0, 0, command};
  f.insert(f.end(), data.begin(), data.end());
  f[4] = uint8_t(f.size());
  f[5] = uint8_t(f.size() >> 8);
  uint8_t sum = 0;
  for (uint8_t b : f) sum = uint8_t(sum + b);
  f[6] = uint8_t(~sum);
  return f;
}

// One device goes from its application at 9600 to Boot at 2400, on to 115200 and back; each step
// relies on the state the previous one left.
TEST(SimDevice, ListensAtOneRateAndMovesWithJumpsAndParameters) {
  SimDevice d({.address = 5, .kind = 0x1A, .guid = {0xAB}, .bootBaud = 2400, .appBaud = 9600});
  EXPECT_FALSE(d.hear(frame(1, 0x1A, 5, 0xC0, {0, 4, 0xE4, 3}), 2400)) << "its application listens at 9600";
  auto hello = d.hear(frame(1, 0x1A, 5, 0xC0, {0, 4, 0xE4, 3}), 9600);
  ASSERT_TRUE(hello);
  // Length 0x0D is 13: eight header bytes, the status, two versions, the guid length and one guid
  // byte. The name is empty and adds nothing.
  EXPECT_EQ(hexBytes(*hello).substr(0, 17), "05 01 1A FE 0D 00");
  EXPECT_EQ((*hello)[8], 2) << "area APP";
  EXPECT_FALSE(d.hear(frame(2, 0x1A, 5, 0xC5, {2, 0, 0, 0, 0, 0, 0}), 9600)) << "the application does not erase";

  ASSERT_TRUE(d.hear(frame(3, 0x1A, 5, 0xC1, {1}), 9600));
  EXPECT_TRUE(d.inBoot());
  EXPECT_EQ(d.listenBaud(), 2400);
  EXPECT_FALSE(d.hear(frame(4, 0x1B, 5, 0xC0, {0, 0, 0, 0}), 2400)) << "another type";
  EXPECT_FALSE(d.hear(frame(4, 0x1A, 6, 0xC0, {0, 0, 0, 0}), 2400)) << "another address";
  // 0x84 is sequence 4 with the group bit. Kind and address 0xFF pass the filter, so the group bit
  // alone causes the silence.
  EXPECT_FALSE(d.hear(frame(0x84, 0xFF, 0xFF, 0xC0, {0, 0, 0, 0}), 2400)) << "a group is never answered";

  // The same open kind and address without the group bit do get an answer. The new rate holds from
  // the next frame on.
  auto accepted = d.hear(frame(5, 0xFF, 0xFF, 0xC2, {0x80, 0x04, 0, 4}), 2400);
  ASSERT_TRUE(accepted);
  EXPECT_EQ((*accepted)[8], 0);
  EXPECT_EQ(d.listenBaud(), 115200);
  ASSERT_TRUE(d.hear(frame(6, 0x1A, 5, 0xC1, {2}), 115200));
  EXPECT_FALSE(d.inBoot());
  EXPECT_EQ(d.listenBaud(), 9600);
}

TEST(SimBus, CountsLineTimeAndHowLongTheOtherSideTookToAnswer) {
  EXPECT_EQ(SimBus::wireTime(96, 9600), std::chrono::milliseconds(100)) << "ten bits a byte";
  SimBus bus;
  // The Boot rate is set to 9600 so that the device hears the frames below, which are all sent at
  // that rate.
  bus.add({.address = 5, .kind = 0x1A, .inBoot = true, .bootBaud = 9600});
  std::vector<Bytes> replies;
  auto deliver = [&](ByteView reply, int) { replies.emplace_back(reply.begin(), reply.end()); };
  const Bytes hello = frame(1, 0x1A, 5, 0xC0, {0, 4, 0xE4, 3});
  // Nobody has address 6, so this frame takes line time but brings no reply.
  const Bytes unanswered = frame(2, 0x1A, 6, 0xC0, {0, 4, 0xE4, 3});
  // A turnaround is counted for each frame that follows replies: the second and the fourth.
  for (const Bytes* f : {&hello, &unanswered, &hello, &hello}) bus.transmit(*f, 9600, SimBus::Clock::now(), deliver);

  const SimBus::Stats stats = bus.stats();
  EXPECT_EQ(stats.frames, 4);
  ASSERT_EQ(stats.replies, 3);
  ASSERT_EQ(replies.size(), 3u);
  // A handshake changes nothing in the device, so its three replies have equal length and the
  // first can stand for all of them.
  EXPECT_EQ(stats.wire, 3 * SimBus::wireTime(hello.size(), 9600) + SimBus::wireTime(unanswered.size(), 9600) +
                            3 * SimBus::wireTime(replies[0].size(), 9600));
  ASSERT_EQ(stats.turnarounds.size(), 2u);
  bus.resetStats();
  EXPECT_TRUE(bus.stats().turnarounds.empty());
}

TEST(SimDevice, FlashNeedsEraseAndVerifyNamesFailedBlocks) {
  SimDevice d({.address = 5, .inBoot = true, .bootBaud = 2400});
  // The raw write stores 0x0F as it is, so that the bits already cleared there affect the next
  // programming.
  d.writeFlashRaw(0x100, Bytes(8, 0x0F));  // an old image
  // Sends a flash write with address and length low byte first. Only the low length byte is filled
  // in, so data must stay under 256 bytes.
  auto write = [&](uint32_t at, Bytes data) {
    Bytes req(6);
    for (int i = 0; i < 4; ++i) req[size_t(i)] = uint8_t(at >> (8 * i));
    req[4] = uint8_t(data.size());
    req.insert(req.end(), data.begin(), data.end());
    return d.hear(frame(1, 0x1A, 5, 0xC3, req), 2400);
  };
  // The device acknowledges this write although the result is a mix; only reading back or
  // verifying shows it.
  ASSERT_TRUE(write(0x100, Bytes(8, 0xF0)));
  EXPECT_EQ(d.flash(0x100, 8), Bytes(8, 0x00)) << "programming only clears bits";

  // Mode 2, then the address 00 01 00 00, which is 0x100. This is inside a page, so the erase has
  // to fill part of it rather than drop it.
  ASSERT_TRUE(d.hear(frame(2, 0x1A, 5, 0xC5, {2, 0, 1, 0, 0, 0, 0}), 2400));
  EXPECT_EQ(d.flash(0x100, 8), Bytes(8, 0xFF));
  ASSERT_TRUE(write(0x100, Bytes(8, 0xF0)));

  // Verify 0x100..0x108 in blocks of 4: the second block's CRC is wrong.
  const uint16_t good = crc16Modbus(Bytes(4, 0xF0));
  Bytes verify{0x00, 0x01, 0, 0, 0x08, 0x01, 0, 0, 4, 0};
  // Adding one always gives a different 16-bit value, so the second block is certain to fail. Each
  // CRC goes low byte first.
  for (uint16_t crc : {good, uint16_t(good + 1)}) {
    verify.push_back(uint8_t(crc));
    verify.push_back(uint8_t(crc >> 8));
  }
  auto reply = d.hear(frame(3, 0x1A, 5, 0xC9, verify), 2400);
  ASSERT_TRUE(reply);
  // After the eight header bytes come status 1, one failed block and its address 0x00000104, high
  // byte first.
  EXPECT_EQ(hexBytes(ByteView(*reply).subspan(8)), "01 01 00 00 01 04");
}

TEST(PassThrough, ConfiguresAndForwards) {
  SimBus bus;
  bus.add({.address = 5, .kind = 0x1A});
  PassThrough host(&bus, nullptr);
  std::vector<std::pair<uint8_t, Bytes>> sent;
  auto keep = [&](uint8_t cmd, ByteView data) { sent.push_back({cmd, Bytes(data.begin(), data.end())}); };

  Bytes forward{3, 1, 1};
  const Bytes hello = frame(1, 0x1A, 5, 0xC0, {0, 0, 0, 0});
  forward.insert(forward.end(), hello.begin(), hello.end());
  host.handle(forward, keep);
  EXPECT_TRUE(sent.empty()) << "nothing passes before the channel is configured";

  host.handle(Bytes{1, 1}, keep);
  host.handle(Bytes{2, 1, 1, 200, 2}, keep);  // 9600
  // Asking again after the setting shows the changed state: the answer is {1, 2} where the first
  // query got {1, 1}.
  host.handle(Bytes{1, 1}, keep);
  host.handle(Bytes{2, 3, 1, 200, 2}, keep);  // no channel 3
  // The device runs its application at the default 9600, so it hears the frame only because
  // channel 1 now has that rate. The refused setting for channel 3 must not have disturbed it.
  host.handle(forward, keep);
  // The first forward brought no answer, so these five belong to the five later calls, in order.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0], (std::pair<uint8_t, Bytes>{rcucmd::kPassThrough, {1, 1}}));
  EXPECT_EQ(sent[1], (std::pair<uint8_t, Bytes>{rcucmd::kPassThrough, {2, 0}}));
  EXPECT_EQ(sent[2], (std::pair<uint8_t, Bytes>{rcucmd::kPassThrough, {1, 2}}));
  EXPECT_EQ(sent[3], (std::pair<uint8_t, Bytes>{rcucmd::kPassThrough, {2, 1}}));
  EXPECT_EQ(sent[4].first, rcucmd::kForwarded);
  // Two leading bytes come before the device's own reply, which starts with its address 05, the
  // sequence and the kind.
  EXPECT_EQ(hexBytes(ByteView(sent[4].second).first(5)), "00 00 05 01 1A");
  EXPECT_EQ(host.channelBaud(1), 9600);
}

TEST(SimControl, CommandsAndFaults) {
  SimBus bus;
  bus.add({.address = 0x10, .kind = 0x1B, .inBoot = true});
  bus.withDevice(0x10, [](SimDevice& d) { d.writeFlashRaw(0x20, Bytes{1, 2, 3}); });
  SimControl control(bus);
  EXPECT_EQ(control.execute("devices"), "ok 1\ndevice address=0x10 kind=0x1B area=boot listen=2400");
  // Only three bytes were written, so the fourth reads as erased, FF.
  EXPECT_EQ(control.execute("flash 0x10 0x20 4"), "ok 010203FF");
  // Decimal 16 and 32 name the same device and address as 0x10 and 0x20 above.
  EXPECT_EQ(control.execute(formatMessage("crc 16 32 3")), formatMessage("ok %04X", crc16Modbus(Bytes{1, 2, 3})));
  EXPECT_EQ(control.execute("fault 0x10 drop=2 noboot=1 stuck=0x24"), "ok");
  // Looks at the device itself, since the "ok" alone does not show that all three settings
  // arrived.
  bus.withDevice(0x10, [](SimDevice& d) {
    EXPECT_EQ(d.faults().dropReplies, 2);
    EXPECT_TRUE(d.faults().neverBoot);
    EXPECT_EQ(d.faults().stuckAddress, 0x24u);
  });
  EXPECT_EQ(control.execute("fault 0x10 clear"), "ok");
  EXPECT_TRUE(control.execute("fault 0x10 explode=1").starts_with("error"));
  EXPECT_TRUE(control.execute("flash 0x11 0 1").starts_with("error no device"));
  EXPECT_EQ(control.execute("wire on"), "ok");
  EXPECT_TRUE(bus.wireTimeOn());
  EXPECT_FALSE(control.quit());
  EXPECT_EQ(control.execute("quit"), "ok");
  EXPECT_TRUE(control.quit());
}

TEST(SimConfig, DevicesFromSpecsAndJson) {
  // Mixes number forms on purpose: the address is hexadecimal and kind 27 decimal. The guid must
  // keep its leading zero byte.
  auto d = parseDeviceSpec("address=0x10,kind=27,area=boot,guid=00AB,name=Dimmer,bootbaud=4800,maxdata=1024");
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->address, 0x10);
  EXPECT_EQ(d->kind, 27);
  EXPECT_TRUE(d->inBoot);
  EXPECT_EQ(d->guid, (Bytes{0x00, 0xAB}));
  EXPECT_EQ(d->bootBaud, 4800);
  EXPECT_EQ(d->maxData, 1024u);
  // 0x100 is one more than the address byte can hold.
  EXPECT_FALSE(parseDeviceSpec("address=0x100"));
  EXPECT_FALSE(parseDeviceSpec("colour=red"));

  SimConfig config;
  ASSERT_TRUE(applyConfigJson(R"({"udp":"","wire":true,"devices":[{"address":3,"area":"app"}]})", config));
  EXPECT_TRUE(config.wire);
  ASSERT_EQ(config.devices.size(), 1u);
  EXPECT_EQ(config.devices[0].address, 3);

  auto args = parseArgs({"--demo", "--udp", "none", "--device", "address=9"});
  ASSERT_TRUE(args);
  // Three devices come from the demo and one from --device, which adds to them rather than
  // replacing them.
  EXPECT_EQ(args->devices.size(), 4u);
  EXPECT_TRUE(args->udp.empty());
  EXPECT_EQ(args->tftpPort, 69) << "the demo hosts take upgrades on the standard port";
  // The explicit option wins over the port that --demo sets.
  EXPECT_EQ(parseArgs({"--demo", "--tftp-port", "none"})->tftpPort, -1);
  EXPECT_EQ(parseArgs({"--hosts", "2", "--tftp-port", "6969"})->tftpPort, 6969);
  EXPECT_EQ(parseArgs({"--hosts", "2"})->tftpPort, -1);
  EXPECT_FALSE(parseArgs({"--hosts", "2", "--tftp-port", "70000"}));
  // With neither a bus device nor a host there is nothing to simulate, which counts as an error.
  EXPECT_FALSE(parseArgs({}));
}

}  // namespace
