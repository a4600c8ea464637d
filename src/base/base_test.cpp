/*
 * Small value tests for the base helpers: hexadecimal text, errors, GBK and UTF-16 conversion,
 * JSON writing, digests, time formats and the bounded channel. Most compare a fixed input with
 * exact bytes or text, malformed input included. The channel tests run against real clocks, one
 * with a second thread, and check which of several endings a wait reports.
 */
#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "base/chan.h"
#include "base/digest.h"
#include "base/error.h"
#include "base/gbk.h"
#include "base/json.h"
#include "base/time_format.h"
#include "base/utf8.h"

using namespace std::chrono_literals;

TEST(Bytes, HexBytes) {
  const uint8_t b[] = {1, 10, 255};
  EXPECT_EQ(hexBytes(b), "01 0A FF");
  EXPECT_EQ(hexBytes({}), "");
  EXPECT_EQ(hexCompact(b), "010AFF");
  EXPECT_EQ(hexCompactLower(b), "010aff");
}

TEST(Error, FormatsTemplatesWithGoVerbs) {
  Error cause("端口被占用");
  // The cause is passed twice: first to be linked as cause(), then as the value %w prints. The
  // wrapper has no code of its own, so code() is None.
  Error e = wrapf(cause, "打开串口失败：%w", cause);
  EXPECT_EQ(e.message(), "打开串口失败：端口被占用");
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.code(), ErrorCode::None);
  EXPECT_EQ(errorf("设备类型 %d 重复", 3).message(), "设备类型 3 重复");
  // The width pads with zeros and does not cut: 10 gives 0A, 0xAB gives 00AB, and 255 without a
  // width gives FF. %% takes no argument.
  EXPECT_EQ(formatMessage("%02X %04X %08X %X %v 100%%", 10, 0xAB, 0x1234, 255, "x"), "0A 00AB 00001234 FF x 100%");
}

TEST(Error, CodeIsSeenThroughWrappers) {
  Error closed(ErrorCode::Closed, "串口已关闭");
  // Two layers deep, so is() has to follow the chain of causes past the inner wrapper to find
  // Closed. code() looks at the outermost error alone.
  Error wrapped = wrapf(wrapf(closed, "读取失败：%w", closed), "连接断开：%w", closed);
  EXPECT_EQ(wrapped.code(), ErrorCode::None);
  EXPECT_TRUE(wrapped.is(ErrorCode::Closed));
  EXPECT_FALSE(wrapped.is(ErrorCode::Cancelled));
  EXPECT_FALSE(Error("串口已关闭").is(ErrorCode::Closed)) << "the text alone never makes the code";
  EXPECT_TRUE(errorf(ErrorCode::NoReply, "设备 %d 无回复", 3).is(ErrorCode::NoReply));
}

TEST(Error, SystemErrorsCarryTheCodeOfTheirErrno) {
  struct Case {
    int errnum;
    ErrorCode code;
    const char* text;
  };
  // EACCES stands for an errno without a code of its own: it gives None but keeps the system's
  // text.
  for (Case c : {Case{ENOENT, ErrorCode::NotFound, "open /x: No such file or directory"},
                 Case{EEXIST, ErrorCode::AlreadyExists, "open /x: File exists"},
                 Case{EACCES, ErrorCode::None, "open /x: Permission denied"}}) {
    Error e = systemError("open /x", c.errnum);
    EXPECT_EQ(e.code(), c.code) << c.text;
    EXPECT_EQ(e.message(), c.text);
  }
}

TEST(Gbk, RoundTripAndInvalidBytes) {
  auto encoded = gbkEncode("中文€A");
  ASSERT_TRUE(encoded.has_value());
  // Two bytes for each Chinese character, but a single 80 for the euro sign.
  EXPECT_EQ(hexBytes(*encoded), "D6 D0 CE C4 80 41");
  EXPECT_EQ(gbkDecode(*encoded), "中文€A");
  // FF cannot start a character, and the final D6 is a lead byte with nothing after it; each
  // becomes one U+FFFD, and the letters between them survive.
  const uint8_t bad[] = {'A', 0xFF, 'B', 0xD6};
  // The literal is split because B is a hexadecimal digit and would otherwise be read as part of
  // \xBD.
  EXPECT_EQ(gbkDecode(bad), "A\xEF\xBF\xBD" "B\xEF\xBF\xBD");
  EXPECT_FALSE(gbkDecodeStrict(bad).has_value());
  EXPECT_FALSE(gbkEncode("😀").has_value());
}

TEST(Json, EscapesLikeTheRestOfTheSystem) {
  // OrderedJson keeps the order of insertion, so "b" stays before "a". The plain Json below sorts
  // by byte value, which puts "C" before "a".
  OrderedJson j;
  j["b"] = "<a&b>\u2028";
  j["a"] = 1;
  EXPECT_EQ(toJson(j), R"({"b":"\u003ca\u0026b\u003e\u2028","a":1})");
  Json sorted = Json::parse(R"({"b":1,"a":[],"C":{}})");
  EXPECT_EQ(toJsonIndented(sorted), "{\n  \"C\": {},\n  \"a\": [],\n  \"b\": 1\n}");
  Json bad = std::string("\xFF");
  EXPECT_EQ(toJson(bad), "\"\xEF\xBF\xBD\"");
}

TEST(Json, StringsAppendedStraightAreWrittenAsTheWriterWritesThem) {
  const std::string cases[] = {
      "",
      "plain ASCII ~\x7F",
      "quote \" backslash \\ slash /",
      std::string("controls \b\f\n\r\t \x01\x1F and NUL \0 end", 31),  // every character, the NUL among them
      "<script>&amp;</script>",
      "separators \u2028 \u2029 and \u2027",
      "中文 € 😀 ünï",
      "truncated \xE4\xB8",           // a sequence cut short
      "lone continuation \x80 byte",  // not a sequence start
      "overlong \xC0\xAF and \xE0\x80\xAF",
      "surrogate \xED\xA0\x80",
      "beyond U+10FFFF \xF4\x90\x80\x80 and \xFF",
      "broken then separator \xFF \u2028 <",
  };
  for (const std::string& text : cases) {
    // Starts non-empty to show that the text is appended and not assigned.
    std::string out = "x";
    appendJsonString(out, text);
    EXPECT_EQ(out, "x" + toJson(Json(text))) << text;
  }
}

TEST(Json, FindsMembersWithoutRegardToCase) {
  Json j = Json::parse(R"({"version":1,"Version":2,"profiles":[]})");
  ASSERT_NE(findMember(j, "Version"), nullptr);
  // Both spellings are present, and the exact one wins although "version" comes first in the text.
  EXPECT_EQ(*findMember(j, "Version"), 2);
  ASSERT_NE(findMember(j, "PROFILES"), nullptr);
  EXPECT_EQ(findMember(j, "Missing"), nullptr);
  EXPECT_EQ(findMember(Json(3), "x"), nullptr);
  EXPECT_FALSE(parseJson("{").has_value());
  EXPECT_FALSE(parseJson("[1e999]").has_value()) << "a number beyond a double is bad input, not a crash";
}

TEST(Digest, KnownValues) {
  EXPECT_EQ(md5Hex(asBytes("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(sha256Hex(asBytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(secureRandomBytes(16).size(), 16u);
}

TEST(Digest, Base64AndUtf16) {
  struct Case {
    std::string plain, encoded;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(asBytes(c.plain)), c.encoded);
    auto back = base64Decode(c.encoded);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(asText(*back), c.plain);
  }
  // Three characters: base64 comes in groups of four, so missing padding is refused.
  EXPECT_FALSE(base64Decode("Zm9").has_value());
  Bytes u = utf8ToUtf16le("A中😀");
  // U+4E2D becomes 2D 4E, low byte first. U+1F600 lies beyond 16 bits and becomes the surrogates
  // D83D and DE00.
  EXPECT_EQ(hexBytes(u), "41 00 2D 4E 3D D8 00 DE");
  EXPECT_EQ(utf16leToUtf8(u), "A中😀");
  EXPECT_EQ(hexBytes(utf8ToUtf16le("\xFF" "A")), "FD FF 41 00") << "a byte that is not UTF-8 becomes U+FFFD";
}

TEST(TimeFormat, Shapes) {
  auto t = std::chrono::system_clock::from_time_t(1706711130) + 42ms;
  // Only lengths and the fraction are compared, so the test holds in any time zone. Twelve
  // characters are eight for the time, a dot and three for milliseconds.
  EXPECT_EQ(clockText(t).size(), 12u);
  EXPECT_EQ(clockText(t).substr(8), ".042");
  EXPECT_EQ(fileStamp(t).size(), 15u);
  std::string r = rfc3339Nano(t);
  EXPECT_NE(r.find(".042"), std::string::npos) << r;
  // Trailing zeros are dropped from the nanoseconds: 42 ms is written .042, not .042000000.
  EXPECT_EQ(r.find(".0420"), std::string::npos) << r;
  std::string whole = rfc3339Nano(std::chrono::system_clock::from_time_t(1706711130));
  EXPECT_EQ(whole.find('.'), std::string::npos) << whole;
}

TEST(Chan, BoundedSendReceiveAndClose) {
  Chan<int> ch(2);
  EXPECT_TRUE(ch.trySend(1));
  EXPECT_TRUE(ch.trySend(2));
  EXPECT_FALSE(ch.trySend(3));
  int v = 0;
  EXPECT_EQ(ch.receiveFor(v, 10ms), RecvStatus::Ok);
  EXPECT_EQ(v, 1);
  ch.close();
  EXPECT_EQ(ch.receiveFor(v, 10ms), RecvStatus::Ok);  // drains before reporting Closed
  EXPECT_EQ(v, 2);
  EXPECT_EQ(ch.receiveFor(v, 10ms), RecvStatus::Closed);
  // The queue is empty by now, so it is the closing and not a lack of room that refuses the item.
  EXPECT_FALSE(ch.trySend(4));
}

TEST(Chan, ReceiveEndsOnDeadlineOrStop) {
  Chan<int> ch(1);
  int v = 0;
  EXPECT_EQ(ch.receiveFor(v, 5ms), RecvStatus::Timeout);
  std::stop_source stop;
  // Declared after `stop`, so it is joined before `stop` is destroyed.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  // The deadline is far beyond the 20 ms of the stopper, so the request has to wake the wait. The
  // sleep below starts with the stop already requested and returns at once.
  EXPECT_EQ(ch.receiveFor(v, 5s, stop.get_token()), RecvStatus::Stopped);
  EXPECT_FALSE(sleepFor(1s, stop.get_token()));
  EXPECT_TRUE(sleepFor(1ms, std::stop_token{}));
}
