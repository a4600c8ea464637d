/*
 * Checks the bridge texts in both directions: a table of call frames goes through parseCallFrame,
 * and replies and events are compared with their exact text. Each table row either names a method,
 * and then the parsed parts must match, or has a null method, and then the refusal's id and
 * message must match.
 */
#include "shell/call_frame.h"

#include <gtest/gtest.h>

namespace {

TEST(CallFrame, ParsesCallsAndNamesWhatIsWrongWithOthers) {
  struct Case {
    const char* text;
    Json id;             // of the call, or of the refusal
    const char* method;  // nullptr: refused
    Json args;
    // A prefix, because the invalid JSON message continues after its colon with the parser's own
    // text.
    const char* errorPrefix;
  } cases[] = {
      {R"({"id":7,"method":"Connect","args":[{"Mode":"serial"}]})", 7, "Connect",
       Json::array({{{"Mode", "serial"}}}), nullptr},
      {R"({"id":"x","method":"Ports"})", "x", "Ports", Json::array(), nullptr},
      {R"({"id":1.5,"method":"Ports","args":null})", 1.5, "Ports", Json::array(), nullptr},
      {R"({"id":3,"method":"Ports","args":{}})", 3, nullptr, {}, "参数必须是数组"},
      {R"({"id":4,"method":7})", 4, nullptr, {}, "调用帧缺少方法名"},
      {R"({"id":4})", 4, nullptr, {}, "调用帧缺少方法名"},
      {R"({"id":null,"method":"Ports"})", nullptr, nullptr, {}, "调用帧缺少 id"},
      {R"({"id":[1],"method":"Ports"})", nullptr, nullptr, {}, "调用帧的 id 必须是数字或文本"},
      {R"({"id":true,"method":"Ports"})", nullptr, nullptr, {}, "调用帧的 id 必须是数字或文本"},
      {R"("Ports")", nullptr, nullptr, {}, "调用帧必须是 JSON 对象"},
      {R"({"id":1,"method":"Ports")", nullptr, nullptr, {}, "调用帧不是有效的 JSON："},
      {"\xff\xfe", nullptr, nullptr, {}, "调用帧不是有效的 JSON："},
      {R"({"id":1,"method":"Add","args":[1e999]})", nullptr, nullptr, {}, "调用帧不是有效的 JSON："},
  };
  for (const Case& c : cases) {
    auto frame = parseCallFrame(c.text);
    if (c.method != nullptr) {
      // ASSERT rather than EXPECT: the lines below dereference the frame, which is undefined when
      // it holds an error.
      ASSERT_TRUE(frame.has_value()) << c.text << ": " << frame.error().error.message();
      EXPECT_EQ(frame->id, c.id) << c.text;
      EXPECT_EQ(frame->method, c.method) << c.text;
      EXPECT_EQ(frame->args, c.args) << c.text;
    } else {
      ASSERT_FALSE(frame.has_value()) << c.text;
      // A refusal over the arguments or the method still names the call (3 or 4 here); an id of
      // [1] or true is unusable and comes back as null.
      EXPECT_EQ(frame.error().id, c.id) << c.text;
      EXPECT_TRUE(frame.error().error.message().starts_with(c.errorPrefix)) << frame.error().error.message();
    }
  }
}

TEST(CallFrame, RepliesAndEventsAreJsonThatIsSafeInsideAScript) {
  // Keys are written sorted, so "A" precedes "B" although B was given first.
  EXPECT_EQ(replyFrame(7, Json{{"B", 1}, {"A", "x"}}), R"({"id":7,"result":{"A":"x","B":1}})");
  // A success without a value still has a "result" member, holding null.
  EXPECT_EQ(replyFrame("k", Json()), R"({"id":"k","result":null})");
  EXPECT_EQ(replyFrame(nullptr, fail("参数必须是数组")), R"({"id":null,"error":"参数必须是数组"})");
  // The native window evaluates event batches as script: "</script>" and U+2028 must not stand raw.
  EXPECT_EQ(eventFrame("log", Json::array({"</script>\xe2\x80\xa8"})),
            R"({"event":"log","args":["\u003c/script\u003e\u2028"]})");
}

}  // namespace
