/*
 * Runs runRegisterFields against a host held in memory. The read and exchange functions work on
 * one register map and log each packet, and faults are chosen by packet number. A test loads
 * registers with put(), sets its faults, calls read() or write(), and then checks the texts, the
 * packets and the registers left behind. Edits pass through prepareRegisterEdits, so the patches
 * under test are real ones. Packet numbers count from a host's first call, which is why each case
 * starts with a fresh host.
 */
#include "serialhost/register_access.h"

#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "serialhost/register_codec.h"

namespace {

// An in-memory host register map that records every packet it receives.
class FakeHost {
 public:
  // Keeps the words decoded, so tests compare offsets and values and not raw packet bytes.
  struct WritePacket {
    bool protectedFlag = false;
    std::vector<SerialHostRegister> words;
  };

  RegisterWords regs;  // the host's registers; words not present read as 0
  // One entry per read packet, with the offsets in the order asked, failed reads included.
  std::vector<std::vector<uint32_t>> reads;
  std::vector<WritePacket> writes;

  // Faults, by packet number counted from 1 within reads or writes.
  std::optional<int> failRead, failWrite, shuffleRead;
  // The words of the packet answered with this status are not stored.
  std::optional<std::pair<int, uint8_t>> writeStatus;  // packet, status byte other than 0x01
  std::set<uint32_t> stuckWords;                       // writes accepted but not stored

  // Takes bytes, so a test can lay out neighbouring fields in one word. The first byte is the
  // lowest of the word: {0x21, 0x03, 0, 0} becomes 0x321.
  void put(uint32_t at, const Bytes& bytes) { putRegisterBytes(regs, at, bytes); }

  // The returned function holds a pointer to this host, so it must not outlive it.
  RegisterReadFn reader() {
    return [this](const std::vector<uint32_t>& offsets) -> Result<std::vector<SerialHostRegister>> {
      EXPECT_GE(offsets.size(), 1u);
      EXPECT_LE(offsets.size(), kMaxRegistersPerPacket);
      // Logged before the faults are looked at. The new size is therefore the number of the
      // current packet, counted from 1, and a failing read is counted as well.
      reads.push_back(offsets);
      // An unset optional compares unequal to every number, so no separate test for a set fault is
      // needed.
      if (failRead == int(reads.size())) return fail("未收到 RCU 命令 0x05 的有效回复");
      std::vector<SerialHostRegister> out;
      for (uint32_t o : offsets) out.push_back({o, regs.contains(o) ? regs.at(o) : 0});
      // Keeps the count right and changes just the order, so the offset comparison has to catch it
      // and not the size check. A packet of one word would not be altered.
      if (shuffleRead == int(reads.size())) std::reverse(out.begin(), out.end());
      return out;
    };
  }

  RegisterExchangeFn exchanger() {
    return [this](uint8_t command, ByteView data, size_t replyLength, bool protectedFlag) -> Result<Bytes> {
      EXPECT_EQ(command, 0x06);
      EXPECT_EQ(replyLength, 1u);
      EXPECT_FALSE(data.empty());
      size_t n = data[0];
      // The count byte and the length must agree: a packet of 3 words has 25 bytes.
      EXPECT_EQ(data.size(), 1 + 8 * n);
      WritePacket packet{protectedFlag, {}};
      // Decodes the layout writeWords builds, so a change to one side without the other shows up
      // as wrong words.
      for (size_t i = 0; i < n; ++i) packet.words.push_back({le32(&data[1 + 8 * i]), le32(&data[5 + 8 * i])});
      writes.push_back(packet);
      int number = int(writes.size());
      // This fault and the next return before the storing loop, so such a packet is logged but
      // leaves the registers as they were.
      if (failWrite == number) return fail("未收到 RCU 命令 0x06 的有效回复");
      if (writeStatus && writeStatus->first == number) return Bytes{writeStatus->second};
      for (const SerialHostRegister& r : packet.words) {
        // The host still answers 0x01 for a stuck word, so only the read-back can reveal it.
        if (!stuckWords.contains(r.Offset)) regs[r.Offset] = r.Value;
      }
      return Bytes{0x01};
    };
  }

  // Passes the real exchanger although a read should not use it; a write sent by mistake would
  // then be found in writes.
  Result<RegisterFieldValues> read(std::string group, std::vector<std::string> ids = {}) {
    return runRegisterFields({}, reader(), exchanger(), {"read-register-fields", std::move(group), std::move(ids)});
  }

  Result<RegisterFieldValues> write(const std::vector<SerialRegisterEdit>& edits) {
    auto patches = prepareRegisterEdits(edits);
    EXPECT_TRUE(patches.has_value());
    // The expectation above records a failure but does not stop, and ASSERT_TRUE cannot be used in
    // a function that returns a value. This return keeps the missing patches from being
    // dereferenced.
    if (!patches) return fail(patches.error());
    return runRegisterFields(*patches, reader(), exchanger(), {"write-register-fields", "", {}});
  }

  std::vector<size_t> readSizes() const {
    std::vector<size_t> out;
    for (const auto& r : reads) out.push_back(r.size());
    return out;
  }

  // Words written, over all packets.
  size_t wordsWritten() const {
    size_t n = 0;
    for (const WritePacket& p : writes) n += p.words.size();
    return n;
  }
};

// The result has exactly width bytes: shorter text is padded with fill, longer text would be cut.
Bytes filled(std::string_view text, size_t width, uint8_t fill) {
  Bytes b(asBytes(text).begin(), asBytes(text).end());
  b.resize(width, fill);
  return b;
}

// States the area in numbers, independent of touchesCredentialArea, so a wrong border there is
// noticed. It holds the 16 bytes of the key at 0x0218 and the 32 of the password at 0x0228; 0x0244
// is where the last word starts.
bool isCredentialWord(uint32_t w) { return w >= 0x0218 && w <= 0x0244; }

// Every packet is all credential words or none; credential write packets are protected.
void expectPacketsKeepClassesApart(const FakeHost& host) {
  for (const auto& offsets : host.reads) {
    size_t credential = std::count_if(offsets.begin(), offsets.end(), isCredentialWord);
    EXPECT_TRUE(credential == 0 || credential == offsets.size()) << "read packet mixes credential words";
  }
  for (const auto& packet : host.writes) {
    size_t credential = std::count_if(packet.words.begin(), packet.words.end(),
                                      [](const SerialHostRegister& r) { return isCredentialWord(r.Offset); });
    EXPECT_TRUE(credential == 0 || credential == packet.words.size()) << "write packet mixes credential words";
    // The flag must match in both directions: set for credential words, and not set for plain
    // ones.
    EXPECT_EQ(packet.protectedFlag, credential != 0);
  }
}

}  // namespace

// The stored text has 14 bytes but the length field says 5, so the result "broke" proves that the
// length decides where the text ends. The length itself is read but not returned.
TEST(RunRegisterFields, ReadingADomainAlsoReadsItsLength) {
  FakeHost host;
  host.put(0x01D0, {0x01, 0x05});  // mqttMode 1, mqttDomainLength 5
  host.put(0x01D8, filled("broker.example", 64, 0x00));

  auto values = host.read("", {"mqttDomain"});
  ASSERT_TRUE(values.has_value()) << values.error().message();
  EXPECT_EQ(*values, (RegisterFieldValues{{"mqttDomain", "broke"}}));
  // The 64 bytes of the domain are 16 words; with the length word that makes 17.
  EXPECT_EQ(host.readSizes(), (std::vector<size_t>{10, 7}));
  EXPECT_EQ(host.reads[1].back(), 0x01D0u) << "the length word comes after the domain's words";
  EXPECT_TRUE(host.writes.empty());
}

// The packet sizes follow from the field widths. The key takes 4 words and the password 8, so both
// together go as 10 and 2. A new packet starts at the change of class even when the one before
// holds a single word.
TEST(RunRegisterFields, ReadPacketsNeverMixPlainAndCredentialWords) {
  struct Case {
    std::string group;
    std::vector<std::string> ids;
    std::vector<size_t> packets;
  } cases[] = {
      {"", {"mqttMode", "mqttKey"}, {1, 4}},
      {"", {"mqttPassword", "ip", "mqttKey"}, {1, 10, 2}},
      {"MQTT", {}, {10, 10, 10, 2}},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.put(0x0218, filled("", 16, 0xAB));
    host.put(0x0228, filled("00112233445566778899AABBCCDDEEFF", 32, 0));
    auto values = host.read(c.group, c.ids);
    ASSERT_TRUE(values.has_value()) << values.error().message();
    EXPECT_EQ(host.readSizes(), c.packets) << c.group;
    // Holds in the second case too, where a credential field is named first: the order of the
    // request does not put credential words in front.
    EXPECT_TRUE(std::none_of(host.reads.front().begin(), host.reads.front().end(), isCredentialWord));
    expectPacketsKeepClassesApart(host);
  }

  // The loop checked the packets; this read checks the decoded texts of the same registers.
  FakeHost host;
  host.put(0x0218, filled("", 16, 0xAB));
  host.put(0x0228, filled("00112233445566778899AABBCCDDEEFF", 32, 0));
  auto values = host.read("MQTT");
  ASSERT_TRUE(values.has_value());
  EXPECT_EQ(values->size(), 9u);
  // The key is stored as 16 raw bytes and shown as hexadecimal digits, while the password is
  // stored as the 32 characters themselves.
  EXPECT_EQ(values->at("mqttKey"), hexCompact(Bytes(16, 0xAB)));
  EXPECT_EQ(values->at("mqttPassword"), "00112233445566778899AABBCCDDEEFF");
}

// Mode, length and two unused bytes share one word, and the host takes whole words only. Changing
// the mode must therefore send the other three bytes back unchanged.
TEST(RunRegisterFields, WriteChangesOnlyThePatchedBytesOfAWord) {
  FakeHost host;
  host.put(0x01D0, {0x01, 0x0B, 0x5A, 0xA5});  // mqttMode 1, mqttDomainLength 11, two unused bytes

  auto values = host.write({{"mqttMode", "3"}});
  ASSERT_TRUE(values.has_value()) << values.error().message();
  EXPECT_EQ(*values, (RegisterFieldValues{{"mqttMode", "3"}}));
  ASSERT_EQ(host.writes.size(), 1u);
  EXPECT_FALSE(host.writes[0].protectedFlag);
  // The word read is 0xA55A0B01, and its lowest byte is the mode, which goes from 1 to 3.
  EXPECT_EQ(host.writes[0].words, (std::vector<SerialHostRegister>{{0x01D0, 0xA55A0B03}}));
  EXPECT_EQ(host.readSizes(), (std::vector<size_t>{1, 1})) << "read, write, read back";
}

// The length byte and the 11 characters fill 12 bytes, or three words. The zero padding behind
// them already matches a cleared area, so nothing more is sent there, but it differs from 0xFF in
// all the remaining words.
TEST(RunRegisterFields, WritingADomainWritesItsLengthAndOnlyChangedWords) {
  struct Case {
    const char* name;
    uint8_t oldFill;             // the old domain area's bytes
    std::vector<size_t> writes;  // words per write packet
  } cases[] = {
      {"cleared area", 0x00, {3}},             // words 0x184 (length + "log"), 0x188, 0x18C
      {"unprogrammed area", 0xFF, {10, 7}},    // every one of the 17 words changes
  };
  for (const Case& c : cases) {
    FakeHost host;
    // The length and the domain take 65 bytes from 0x0184, so one byte of the field falls into the
    // last word, 0x01C4. Filling 68 bytes also sets the three foreign bytes of that word.
    host.put(0x0184, filled("", 68, c.oldFill));  // through the word's bytes after the field
    host.put(0x0180, {0x45, 0x00, 0x10, 0x00});  // tftpPort and tftpTime share no word with the domain

    auto values = host.write({{"tftpDomain", "log.example"}});
    ASSERT_TRUE(values.has_value()) << c.name << ": " << values.error().message();
    // Here the length is returned as well, because it has a patch of its own; a read of the domain
    // alone leaves it out.
    EXPECT_EQ(*values, (RegisterFieldValues{{"tftpDomain", "log.example"}, {"tftpDomainLength", "11"}})) << c.name;
    std::vector<size_t> sizes;
    for (const auto& p : host.writes) sizes.push_back(p.words.size());
    EXPECT_EQ(sizes, c.writes) << c.name;
    EXPECT_EQ(host.writes[0].words[0].Offset, 0x0184u);
    // Thirteen bytes show the length, the text and the first zero of the padding.
    EXPECT_EQ(hexBytes(registerBytes(host.regs, 0x0184, 13)), "0B 6C 6F 67 2E 65 78 61 6D 70 6C 65 00") << c.name;
    EXPECT_EQ(host.regs.at(0x0180), 0x00100045u);
    // The shift drops the lowest byte, which belongs to the field, and leaves the three bytes a
    // write must not touch.
    EXPECT_EQ(host.regs.at(0x01C4) >> 8, c.oldFill == 0 ? 0u : 0xFFFFFFu) << "bytes after the field kept";
  }
}

// Both edits repeat what the registers hold. Words are compared after the patches are applied, so
// an edit equal to the stored value causes no packet at all.
TEST(RunRegisterFields, UnchangedValueSendsNothing) {
  FakeHost host;
  // Bytes 0x21 and 0x03 form 0x321, which is 801.
  host.put(0x0044, {0x21, 0x03, 0, 0});  // room 801
  host.put(0x0030, {0x02, 0x01, 0x00, 0x00});

  auto values = host.write({{"room", "801"}, {"dhcp", "2"}});
  ASSERT_TRUE(values.has_value()) << values.error().message();
  EXPECT_EQ(*values, (RegisterFieldValues{{"dhcp", "2"}, {"room", "801"}}));
  EXPECT_TRUE(host.writes.empty());
  EXPECT_EQ(host.reads.size(), 1u) << "no read-back when nothing was written";
}

// The key comes first in the edits, yet its packet is written second: plain words go ahead of
// credential words whatever the order of the edits.
TEST(RunRegisterFields, CredentialWordsGoInProtectedPacketsOfTheirOwn) {
  FakeHost host;
  auto values = host.write({{"mqttKey", std::string(32, 'f')}, {"roomNote", "靠窗的豪华大床房，请勿打扰"}});
  ASSERT_TRUE(values.has_value()) << values.error().message();
  // The edit used lower-case digits. The upper-case result shows that the text is decoded from the
  // registers and not copied from the edit.
  EXPECT_EQ(values->at("mqttKey"), std::string(32, 'F'));
  EXPECT_EQ(values->at("roomNote"), "靠窗的豪华大床房，请勿打扰");

  // The note's 26 GBK bytes change 7 words; the key's 4 words follow in a protected packet.
  ASSERT_EQ(host.writes.size(), 2u);
  EXPECT_FALSE(host.writes[0].protectedFlag);
  EXPECT_EQ(host.writes[0].words.size(), 7u);
  EXPECT_TRUE(host.writes[1].protectedFlag);
  EXPECT_EQ(host.writes[1].words.size(), 4u);
  // Thirty-two digits f are 16 bytes of 0xFF, so each of the four words is 0xFFFFFFFF.
  EXPECT_EQ(host.writes[1].words[0], (SerialHostRegister{0x0218, 0xFFFFFFFF}));
  // Each pass reads the 24 words of the note as 10, 10 and 4, then the 4 words of the key. The
  // second half is the read-back.
  EXPECT_EQ(host.readSizes(), (std::vector<size_t>{10, 10, 4, 4, 10, 10, 4, 4}));
  expectPacketsKeepClassesApart(host);
}

// With the area filled with 0xFF, a full run is two reads, two writes and two reads again. Read 3
// is therefore the first packet of the read-back, and a second write that fails leaves 10 words
// confirmed. The stuck word 0x0190 lies just behind the text, which ends at 0x018F, so the
// comparison must cover the padding too.
TEST(RunRegisterFields, FailuresSayWhatHadHappened) {
  const std::vector<SerialRegisterEdit> domain = {{"tftpDomain", "log.example"}};  // 17 words
  struct Case {
    const char* name;
    std::function<void(FakeHost&)> fault;
    std::string error;
    // The counts show where the run stopped: after a fault no further packet may be sent.
    size_t reads, writes;  // packets seen
  } cases[] = {
      {"first read fails", [](FakeHost& h) { h.failRead = 1; },
       "读取第 1 包失败（已读取 0/17 个寄存器）：未收到 RCU 命令 0x05 的有效回复", 1, 0},
      {"second read fails", [](FakeHost& h) { h.failRead = 2; },
       "读取第 2 包失败（已读取 10/17 个寄存器）：未收到 RCU 命令 0x05 的有效回复", 2, 0},
      {"read answers other offsets", [](FakeHost& h) { h.shuffleRead = 1; },
       "读取第 1 包失败（已读取 0/17 个寄存器）：RCU 返回的寄存器偏移与请求不一致（预期 0x0184）", 1, 0},
      {"second write unconfirmed", [](FakeHost& h) { h.failWrite = 2; },
       "已确认写入 10 个寄存器，本包结果未确认，请重新读取核对：未收到 RCU 命令 0x06 的有效回复", 2, 2},
      {"first write refused", [](FakeHost& h) { h.writeStatus = {1, 0x02}; },
       "已确认写入 0 个寄存器，主机报告本包失败（0x02），请重新读取核对", 2, 1},
      {"read-back fails", [](FakeHost& h) { h.failRead = 3; },
       "已确认写入 17 个寄存器，回读失败：读取第 1 包失败（已读取 0/17 个寄存器）：未收到 RCU 命令 0x05 的有效回复", 3, 2},
      {"read-back differs", [](FakeHost& h) { h.stuckWords = {0x0190}; },
       "TFTP 日志服务器域名回读与写入值不一致，请重新读取", 4, 2},
  };
  for (const Case& c : cases) {
    FakeHost host;
    // Makes all 17 words differ from the new value, so the write needs two packets and both can be
    // made to fail.
    host.put(0x0184, filled("", 65, 0xFF));
    c.fault(host);
    auto values = host.write(domain);
    ASSERT_FALSE(values.has_value()) << c.name;
    EXPECT_EQ(values.error().message(), c.error) << c.name;
    EXPECT_EQ(host.reads.size(), c.reads) << c.name;
    EXPECT_EQ(host.writes.size(), c.writes) << c.name;
  }
}

// There is no rollback: words confirmed before a failure stay in the host. The first packet covers
// 0x0184 to 0x01A8, so 0x01AC is the first word of the second one.
TEST(RunRegisterFields, AcceptedWordsStayWrittenAfterALaterFailure) {
  FakeHost host;
  host.put(0x0184, filled("", 65, 0xFF));
  host.failWrite = 2;
  ASSERT_FALSE(host.write({{"tftpDomain", "log.example"}}).has_value());
  EXPECT_EQ(hexBytes(registerBytes(host.regs, 0x0184, 4)), "0B 6C 6F 67");
  EXPECT_EQ(host.regs.at(0x01AC), 0xFFFFFFFFu) << "the unconfirmed packet did not reach the registers";
}

// In the second case the ID exists but lies outside the named group, so the group limits which IDs
// are valid.
TEST(RunRegisterFields, SelectionErrorsComeBeforeAnyRead) {
  struct Case {
    std::string group;
    std::vector<std::string> ids;
    std::string error;
  } cases[] = {
      {"其他", {}, "未知寄存器分组"},
      {"MQTT", {"ip"}, "寄存器字段无效或重复：ip"},
  };
  for (const Case& c : cases) {
    FakeHost host;
    auto values = host.read(c.group, c.ids);
    ASSERT_FALSE(values.has_value());
    EXPECT_EQ(values.error().message(), c.error);
    EXPECT_TRUE(host.reads.empty());
  }
}

// Writing uses the exact member names, while reading also accepts them in lower case. The decimal
// numbers are the same values: 20 is 0x14 and 584 is 0x248.
TEST(SerialHostRegister, Json) {
  EXPECT_EQ(Json(SerialHostRegister{0x14, 0x12345678}), Json::parse(R"({"Offset":20,"Value":305419896})"));
  EXPECT_EQ(Json::parse(R"({"offset":584,"value":1})").get<SerialHostRegister>(), (SerialHostRegister{0x248, 1}));
}
