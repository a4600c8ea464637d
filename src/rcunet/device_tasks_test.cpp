/*
 * Runs the two device tasks against a simulated host on the loopback network and checks the
 * events, log lines and finishing text they leave. Each test first calls findHost, which starts
 * and discovers the host and stores its ID, then starts a task and waits in finished() before
 * looking at the recorded events. Faults are set on the host after discovery, so they act on the
 * task alone.
 */
#include "rcunet/device_tasks.h"

#include <gtest/gtest.h>

#include "link/rcu_commands.h"
#include "rcunet/rcunet_testing.h"

namespace {

using namespace std::chrono_literals;

class DeviceTasksTest : public LoopbackNetworkTest {
 protected:
  // Starts one host with `devices` devices in pages of `page` and finds it.
  void findHost(int devices, int page, RCUConfig c) {
    SimHostSpec spec = hostSpec(3341);
    // Types cycle through 1 to 58 and addresses wrap at 256: device 299 has type 10 and address
    // 43.
    for (int i = 0; i < devices; ++i) spec.devices.emplace_back(uint8_t(1 + i % 58), uint8_t(i % 256));
    spec.pageSize = page;
    startHosts({spec});
    ASSERT_FALSE(openAndDiscover(1, c).is_null());
    // The tasks address the host by its ID, which is the text of its MAC.
    id_ = macText(spec.mac);
  }
  void findHost(int devices, int page) { findHost(devices, page, config()); }

  // Waits for the end of the task and returns its text. A timeout gives a text of its own, so the
  // comparison fails readably instead of reading from a null value.
  std::string finished() {
    const Json args = sink_.waitFor("rcu-finished", [](const Json&) { return true; }, 10s);
    return args.is_null() ? "(not finished)" : args.at(0).get<std::string>();
  }

  std::string id_;
};

// Each event carries all devices so far, so the lists grow from 100 to 200 to 300 while the total
// stays 300.
TEST_F(DeviceTasksTest, PagesThroughThreeHundredDevicesByOneHundred) {
  findHost(300, 100);
  ASSERT_TRUE(startDeviceList(service_, id_).has_value());
  EXPECT_EQ(finished(), "任务完成");

  const std::vector<Json> pages = sink_.args("rcu-devices");
  ASSERT_EQ(pages.size(), 3u);
  for (size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i].at(0), id_);
    EXPECT_EQ(pages[i].at(1).size(), 100 * (i + 1));
    EXPECT_EQ(pages[i].at(2), 300);
  }
  const Json last = pages.back().at(1);
  EXPECT_EQ(last[0], Json(makeDevice(1, 0)));
  EXPECT_EQ(last[299], Json(makeDevice(uint8_t(1 + 299 % 58), uint8_t(299 % 256))));
  // Three requests and no fourth: reaching the total ends the paging without asking for an empty
  // page.
  EXPECT_EQ(host(3341).received(rcucmd::kDevices), 3);

  const std::vector<std::string> info = sink_.logTexts("info");
  EXPECT_NE(std::find(info.begin(), info.end(), ip_.text() + "：读取设备列表开始"), info.end());
  EXPECT_EQ(info.back(), "读取设备列表：任务完成");
}

TEST_F(DeviceTasksTest, EmptyListIsOnePageAndSuccess) {
  findHost(0, 100);
  ASSERT_TRUE(startDeviceList(service_, id_).has_value());
  EXPECT_EQ(finished(), "任务完成");
  EXPECT_EQ(sink_.args("rcu-devices"), std::vector<Json>{Json::array({id_, Json::array(), 0})});
}

// The page is refused before its devices are added, hence no event at all.
TEST_F(DeviceTasksTest, InconsistentPageFailsTheTask) {
  findHost(300, 100);
  host(3341).setFaults(SimHostFaults{.wrongPage = true});
  ASSERT_TRUE(startDeviceList(service_, id_).has_value());
  EXPECT_EQ(finished(), "设备列表分页数据异常");
  EXPECT_TRUE(sink_.args("rcu-devices").empty());
  EXPECT_EQ(sink_.logTexts("error").back(), "设备列表分页数据异常");
}

// Four devices and two kinds of failure: (2, 1) gets no answer, and (200, 9) is not on the host
// and returns a status. The other two succeed, and all four produce an event in the order asked.
TEST_F(DeviceTasksTest, DetailsWithOneTimeout) {
  RCUConfig c = config();
  // Small values keep the wait for the unanswered request short.
  c.Timeout = 80;
  c.Retry = 1;
  findHost(3, 100, c);
  host(3341).setFaults(SimHostFaults{.noDetail = {{2, 1}}});
  const std::vector<RCUDeviceSelection> asked{{1, 0}, {2, 1}, {3, 2}, {200, 9}};
  ASSERT_TRUE(startDeviceDetails(service_, id_, asked).has_value());
  EXPECT_EQ(finished(), "详情查询完成，2 台设备查询失败");

  const std::vector<Json> details = sink_.args("rcu-detail");
  ASSERT_EQ(details.size(), 4u);
  EXPECT_EQ(details[0].at(1).at("Detail").at("success_count"), 998);
  EXPECT_EQ(details[0].at(1).at("Error"), "");
  EXPECT_TRUE(details[1].at(1).at("Detail").is_null());
  EXPECT_EQ(details[1].at(1).at("Error"), ip_.text() + ":3341 命令 0x73 超时");
  EXPECT_EQ(details[2].at(1).at("Name"), "弱电输出");
  EXPECT_EQ(details[3].at(1).at("Error"), "状态 0x01") << "the host has no such device";
  EXPECT_EQ(details[3].at(1).at("Name"), "");
}

TEST_F(DeviceTasksTest, StopDuringTheListKeepsWhatWasRead) {
  RCUConfig c = config();
  // Well above the delay set below, so a slow page is not taken for a timeout.
  c.Timeout = 5000;
  findHost(300, 100, c);
  host(3341).setFaults(SimHostFaults{.delay = 500ms});  // each page takes half a second
  ASSERT_TRUE(startDeviceList(service_, id_).has_value());
  ASSERT_FALSE(sink_.waitFor("rcu-devices", [](const Json&) { return true; }).is_null());
  service_.stop();  // while the second page is on its way
  EXPECT_EQ(finished(), "已停止，保留已读取数据");
  // The page read before the stop stays the only one; the one under way is dropped.
  EXPECT_EQ(sink_.args("rcu-devices").size(), 1u);
  EXPECT_EQ(sink_.logTexts("info").back(), "读取设备列表：已停止，保留已读取数据");
}

// Goes through the refusals in turn: network closed, unknown host, empty selection, values just
// outside 0 to 255, and a task already running.
TEST_F(DeviceTasksTest, RefusalsChangeNothing) {
  EXPECT_EQ(startDeviceList(service_, "any").error().message(), "请先打开 RCU 网络");
  findHost(3, 100);
  EXPECT_EQ(startDeviceList(service_, "00:00:00:00:00:00").error().message(), "请选择 RCU 主机");
  EXPECT_EQ(startDeviceDetails(service_, id_, {}).error().message(), "请选择需要查询的设备");
  EXPECT_EQ(startDeviceDetails(service_, id_, {{1, 2}, {256, 2}}).error().message(), "设备类型和地址应在 0～255 范围内");
  EXPECT_EQ(startDeviceDetails(service_, id_, {{1, -1}}).error().message(), "设备类型和地址应在 0～255 范围内");

  // Keeps the service busy until stop() is called, so the next start must be refused.
  ASSERT_TRUE(service_.start(id_, "等待", untilStopped).has_value());
  EXPECT_EQ(startDeviceList(service_, id_).error().message(), "请先结束当前 RCU 网络任务");
  // No device request reached the host, so each refusal came before anything was sent.
  EXPECT_EQ(host(3341).received(rcucmd::kDevices), 0);
  service_.stop();
  EXPECT_EQ(finished(), "已停止，保留已读取数据");
  EXPECT_TRUE(sink_.args("rcu-devices").empty());
}

}  // namespace
