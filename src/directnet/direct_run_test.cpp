/*
 * Checks the request text, the reply envelope and the typed wrapper on strings held in memory; no
 * helper process is started. The envelope test is a table run through one loop, and the wrapper
 * test passes a lambda as the runner.
 */
#include "directnet/direct_run.h"

#include <gtest/gtest.h>

#include "directnet/direct_types.h"

namespace {

TEST(DirectRequest, ActionIsSetLastAndWins) {
  // A null argument is replaced by an empty object, so the request still carries its action.
  EXPECT_EQ(directRequest("adapters", nullptr), R"({"Action":"adapters"})");
  EXPECT_EQ(directRequest("snapshot", Json{{"ID", "abc"}, {"Action", "set"}}), R"({"Action":"snapshot","ID":"abc"})");
}

TEST(DecodeDirectReply, EnvelopesAndTheirErrors) {
  struct Case {
    std::string text;
    std::string data;   // compact JSON of the data, when OK
    std::string error;  // the error text, or a prefix of it ending in "："
  };
  const Case cases[] = {
      {R"({"OK":true,"Data":[1]})", "[1]", ""},
      {"\xEF\xBB\xBF{\"OK\":true,\"Data\":{\"a\":1}}", R"({"a":1})", ""},
      {R"({"ok":true,"data":null})", "null", ""},
      {R"({"OK":false,"Error":"所选以太网卡不存在，请重新选择；不会修改其他网卡。"})", "",
       "所选以太网卡不存在，请重新选择；不会修改其他网卡。"},
      {R"({"OK":false,"Error":""})", "", "管理员操作未完成，未收到网卡配置结果"},
      {R"({"OK":false})", "", "管理员操作未完成，未收到网卡配置结果"},
      {"", "", "网卡操作结果无效："},
      {"\xEF\xBB\xBF", "", "网卡操作结果无效："},
      {"[1]", "", "网卡操作结果无效："},
      {R"({"OK":"yes"})", "", "网卡操作结果无效："},
  };
  for (const Case& c : cases) {
    Result<Json> reply = decodeDirectReply(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(reply) << c.text << ": " << reply.error().message();
      EXPECT_EQ(toJson(*reply), c.data) << c.text;
    } else {
      ASSERT_FALSE(reply) << c.text;
      // A full-width colon at the end marks an expected text as a prefix. For the input "[1]" the
      // message must start with that prefix and also be longer, because the decoder's own wording
      // follows it.
      if (c.error.ends_with("：")) {
        EXPECT_TRUE(reply.error().message().starts_with(c.error)) << reply.error().message();
        EXPECT_GT(reply.error().message().size(), c.error.size()) << "the decoder's message is missing";
      } else {
        EXPECT_EQ(reply.error().message(), c.error);
      }
    }
  }
}

TEST(RunDirect, DecodesTheDataAndReportsADecodingFailure) {
  DirectRun run = [](std::string_view action, const Json&, bool) -> Result<Json> {
    if (action == "adapters") return parseJson(R"([{"ID":"a","Name":"eth0","IPs":["10.0.0.1"]}])");
    // The run itself succeeds here with a JSON string, so the failure expected below can come only
    // from decoding it into a DirectSnapshot.
    return Json("not a snapshot");
  };
  auto adapters = runDirect<std::vector<DirectAdapter>>(run, "adapters", nullptr, false);
  ASSERT_TRUE(adapters);
  ASSERT_EQ(adapters->size(), 1u);
  // The reply leaves out Description and Status, which shows that an adapter decodes with members
  // missing.
  EXPECT_EQ((*adapters)[0].IPs, std::vector<std::string>{"10.0.0.1"});
  EXPECT_FALSE(runDirect<DirectSnapshot>(run, "snapshot", nullptr, false));
}

}  // namespace
