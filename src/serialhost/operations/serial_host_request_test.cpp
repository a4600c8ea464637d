// The checks of SerialHostOperation: every refusal with its message, in the order they are made.
#include "serialhost/operations/serial_host_request.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Builds a request that passes the host and timeout checks, so a case needs to change only what it
// is about.
SerialHostRequest hostRequest(std::string action) {
  SerialHostRequest r;
  r.Device = {.Address = 1, .Kind = 0x1A, .Area = "APP"};
  r.Action = std::move(action);
  r.TimeoutMS = 500;
  return r;
}

// Each case spoils a valid base request and expects one exact message. Cases that break two rules
// pin the order: Kind 0 with timeout 0 must report the host, and the unknown action with timeout
// 60001 must report the timeout.
TEST(PlanSerialHostOperation, RefusesWithTheMessagesInOrder) {
  struct Case {
    const char* name;
    std::string action;
    // Runs after the base request is built, so a case can override the device or timeout as well
    // as fill in the action's own members.
    std::function<void(SerialHostRequest&)> change;
    std::string want;
  };
  // Several values sit one step past a limit, such as 128, 60001, eleven offsets and 1 << 32, so a
  // limit loosened by one is noticed. The overlap cases come from both sides: 0x246 runs into the
  // entry from below, 0x24D starts inside the UUID.
  const Case cases[] = {
      {"device in Boot", "read-mac", [](auto& r) { r.Device.Area = "Boot"; }, "请选择处于 APP 区的 RCU 主机"},
      {"another device type", "read-mac", [](auto& r) { r.Device.Kind = 0x1B; }, "请选择处于 APP 区的 RCU 主机"},
      {"host check before the timeout", "read-mac", [](auto& r) { r.Device.Kind = 0, r.TimeoutMS = 0; },
       "请选择处于 APP 区的 RCU 主机"},
      {"timeout 0", "read-mac", [](auto& r) { r.TimeoutMS = 0; }, "等待回复时间须为 1～60000 毫秒"},
      {"timeout 60001", "dance", [](auto& r) { r.TimeoutMS = 60001; }, "等待回复时间须为 1～60000 毫秒"},
      {"debug mask 128", "set-debug", [](auto& r) { r.DebugMask = 128; }, "RCU 调试输出类别超出范围"},
      {"debug mask -1", "set-debug", [](auto& r) { r.DebugMask = -1; }, "RCU 调试输出类别超出范围"},
      {"no model text", "write-models", [](auto&) {}, "请选择需要写入的型号"},
      {"model of 64 characters", "write-models", [](auto& r) { r.Models.Board = std::string(64, 'A'); },
       "型号必须为 1～63 个可打印 ASCII 字符，首尾不能有空格"},
      {"control without circuits", "device-control", [](auto& r) { r.Control = {.Kind = "relay", .Action = "on"}; },
       "请选择 1～24 个回路"},
      {"no offsets", "read-registers", [](auto&) {}, "每次可读取 1～10 个寄存器"},
      {"eleven offsets", "read-registers", [](auto& r) { r.Offsets = std::vector<int64_t>(11, 0); },
       "每次可读取 1～10 个寄存器"},
      {"write without a value", "write-register", [](auto& r) { r.Offsets = {0x44}; },
       "写入需要一个寄存器偏移和一个 32 位值"},
      {"write of two offsets", "write-register", [](auto& r) { r.Offsets = {0x44, 0x48}, r.Value = 1; },
       "写入需要一个寄存器偏移和一个 32 位值"},
      {"write of a value above 32 bits", "write-register", [](auto& r) { r.Offsets = {0x44}, r.Value = 1LL << 32; },
       "写入需要一个寄存器偏移和一个 32 位值"},
      {"offset beyond the area", "read-registers", [](auto& r) { r.Offsets = {0x10, 0x1000}; },
       "寄存器偏移须在 0x0000～0x0FFC 范围内"},
      {"negative offset", "read-registers", [](auto& r) { r.Offsets = {-4}; }, "寄存器偏移须在 0x0000～0x0FFC 范围内"},
      {"write to the UUID", "write-register", [](auto& r) { r.Offsets = {0x24C}, r.Value = 1; },
       "网络操作入口须使用 0x0248，UUID 为只读，禁止跨界写入"},
      {"write across into the entry", "write-register", [](auto& r) { r.Offsets = {0x246}, r.Value = 1; },
       "网络操作入口须使用 0x0248，UUID 为只读，禁止跨界写入"},
      {"read inside the UUID", "read-registers", [](auto& r) { r.Offsets = {0x24C, 0x24D}; },
       "UUID 须从 0x024C 或 0x0250 读取"},
      {"unaligned MQTT write", "write-register", [](auto& r) { r.Offsets = {0x1CA}, r.Value = 1; },
       "MQTT 配置区的写入偏移须按 4 字节对齐"},
      {"unaligned write reaching into MQTT", "write-register", [](auto& r) { r.Offsets = {0x1C5}, r.Value = 1; },
       "MQTT 配置区的写入偏移须按 4 字节对齐"},
      {"unknown field group", "read-register-fields", [](auto& r) { r.FieldGroup = "无"; }, "未知寄存器分组"},
      {"read-only field edit", "write-register-fields", [](auto& r) { r.FieldEdits = {{"firmware", "1"}}; },
       "字段无效、只读或重复：firmware"},
      {"unknown action", "dance", [](auto&) {}, "未知 RCU 主机操作"},
  };
  for (const Case& c : cases) {
    // The cases share their assertions, so the name in the trace is what tells them apart in a
    // failure report.
    SCOPED_TRACE(c.name);
    SerialHostRequest r = hostRequest(c.action);
    c.change(r);
    auto plan = planSerialHostOperation(r);
    // Has to end the test on failure, because the next line asks for an error that an accepted
    // plan does not have.
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error().message(), c.want);
  }
}

// The counterpart of the refusals: values exactly on a limit must pass, and actions that build
// something must leave it in the plan.
TEST(PlanSerialHostOperation, AcceptsTheBordersAndBuildsWhatTheActionSends) {
  struct Case {
    const char* name;
    std::string action;
    std::function<void(SerialHostRequest&)> change;
  };
  // Ten times 0xFFC covers three rules at once: the largest count, the last offset, and that
  // repeated offsets are accepted. The word at 0x1C3 ends at 0x1C7, one byte short of the MQTT
  // area, so its odd offset is allowed.
  const Case cases[] = {
      {"UUID words", "read-registers", [](auto& r) { r.Offsets = {0x24C, 0x250}; }},
      {"ten offsets", "read-registers", [](auto& r) { r.Offsets = std::vector<int64_t>(10, 0xFFC); }},
      {"network entry", "write-register", [](auto& r) { r.Offsets = {0x248}, r.Value = 1; }},
      {"aligned MQTT word", "write-register", [](auto& r) { r.Offsets = {0x1C8}, r.Value = 0xFFFFFFFF; }},
      {"unaligned below MQTT", "write-register", [](auto& r) { r.Offsets = {0x1C3}, r.Value = 0; }},
      {"mask 0 and timeouts at the borders", "set-debug", [](auto& r) { r.DebugMask = 0, r.TimeoutMS = 60000; }},
      {"read-mac", "read-mac", [](auto& r) { r.TimeoutMS = 1; }},
      {"read-models", "read-models", [](auto&) {}},
      {"restart-network", "restart-network", [](auto&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SerialHostRequest r = hostRequest(c.action);
    c.change(r);
    auto plan = planSerialHostOperation(r);
    // The streamed message is evaluated only when the expectation fails, so error() is not called
    // on an accepted plan.
    EXPECT_TRUE(plan.has_value()) << plan.error().message();
  }

  // One model text is enough. With Module left empty the block keeps its full size, and the first
  // byte tells which text is meant.
  SerialHostRequest models = hostRequest("write-models");
  models.Models.Board = "VXA-B2";
  auto planned = planSerialHostOperation(models);
  ASSERT_TRUE(planned.has_value());
  ASSERT_EQ(planned->modelBlock.size(), 129u);
  EXPECT_EQ(planned->modelBlock[0], 0x02) << "only the board's flag";

  // Two circuits yield two packets. They are given in descending order, but only the number of
  // packets is checked, not their sequence.
  SerialHostRequest dimming = hostRequest("device-control");
  dimming.Control = {.Kind = "dimming", .Action = "set", .Loops = {3, 1}, .Brightness = 40};
  planned = planSerialHostOperation(dimming);
  ASSERT_TRUE(planned.has_value());
  EXPECT_EQ(planned->controlPackets.size(), 2u);

  // One edit yields two patches, because the length of a domain is stored in a field of its own
  // and has to follow the text.
  SerialHostRequest domain = hostRequest("write-register-fields");
  domain.FieldEdits = {{"tftpDomain", "log.example"}};
  planned = planSerialHostOperation(domain);
  ASSERT_TRUE(planned.has_value());
  EXPECT_EQ(planned->patches.size(), 2u) << "the domain and its length";
}

// Keys match in any case, as "device", "ACTION" and "timeoutms" show. A null Value must leave the
// optional empty, because checkOffsets then refuses the write; read as 0, it would pass as a real
// value.
TEST(SerialHostRequestJson, MembersInAnyCaseAndNullValue) {
  // JSON has no hexadecimal numbers, so Kind 26 stands for 0x1A and offset 68 for 0x44.
  const Json j = Json::parse(R"({"device": {"Address": 1, "Kind": 26, "Area": "APP"}, "ACTION": "write-register",
      "timeoutms": 800, "Offsets": [68], "Value": null, "Models": {"Module": "M"}, "Control": {"Kind": "music"}})");
  const auto r = j.get<SerialHostRequest>();
  EXPECT_EQ(r.Device.Kind, 26);
  EXPECT_EQ(r.Action, "write-register");
  EXPECT_EQ(r.TimeoutMS, 800);
  EXPECT_EQ(r.Offsets, std::vector<int64_t>{68});
  EXPECT_FALSE(r.Value.has_value());
  // Nested objects may be partial too: Models names just Module here, and Control just Kind.
  EXPECT_EQ(r.Models.Module, "M");
  EXPECT_EQ(r.Control.Kind, "music");
}

}  // namespace
