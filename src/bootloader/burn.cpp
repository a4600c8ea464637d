/*
 * Turns a burning request into a checked plan and runs it on a Job. planBurn parses the
 * addressing, checks the settings and, for upgrades, loads profiles and firmware images into
 * targets. runBurn then takes one of three paths: a search that repeats probes until its window
 * closes, an upgrade of each target, or a single command sent without awaiting a reply. The Job
 * carries the task, the link and the current address, which a search moves through its range.
 * Stopping is cooperative: stop tokens are passed down, and runBurn has the last word on whether
 * the outcome counts as stopped.
 */
#include "bootloader/burn.h"

#include <map>
#include <thread>
#include <utility>

#include "base/cancel.h"
#include "base/chan.h"
#include "bootloader/firmware_image.h"

namespace {

constexpr int kMaxTimeoutMs = 60000;
constexpr int kMaxRepeat = 255;
constexpr int kMaxIntervalMs = 60000;
constexpr int kMaxPassThroughByte = 255;
constexpr int kAddressSpace = 256;
constexpr uint32_t kMaxBaudCode = 0xFFFF;
// 6553549 / 100 = 65535.49 rounds to 65535; 6553550 would be a tie that goes to the even 65536 and
// overflow the field.
constexpr uint64_t kMaxCheckStart = 6553549;  // its hundredth, rounded, still fits 16 bits
constexpr int kMaxReadLength = 0xFFFF;
constexpr size_t kVerifyHeaderBytes = 10;

constexpr char kStopped[] = "任务已停止";
constexpr char kDone[] = "任务完成";
constexpr char kCommandSent[] = "命令已发送（未等待设备确认）";

bool inRange(int64_t v, int64_t low, int64_t high) { return v >= low && v <= high; }

// Parses the hex fields of the request into the frame addressing.
Result<Addressing> parseAddressing(const Task& task) {
  struct Field {
    const std::string& text;
    int bits;
    const char* label;
  };
  // The order here fixes the indexes used below: the range is values[2] and the kind values[3]. A
  // value too wide for its bits gets the same message as one that is not hex, so "1FF" is refused
  // as a kind.
  const Field fields[] = {{task.From, 8, "本机地址"},     {task.Start, 8, "目标地址"},
                          {task.Range, 8, "地址范围"},    {task.Kind, 8, "设备类型"},
                          {task.BootTimeout, 16, "Boot 超时"}, {task.Valid, 16, "有效时间"}};
  uint64_t values[std::size(fields)];
  for (size_t i = 0; i < std::size(fields); ++i) {
    auto v = number(fields[i].text, fields[i].bits);
    if (!v) return fail(errorf("%s须为十六进制", fields[i].label));
    values[i] = *v;
  }
  return Addressing{.from = uint8_t(values[0]),
                    .address = uint8_t(values[1]),
                    .kind = uint8_t(values[3]),
                    .count = int(values[2]),
                    .boot = uint16_t(values[4]),
                    .valid = uint16_t(values[5])};
}

// The upgrade targets of an upgrade or group request.
Result<std::vector<UpgradeTarget>> planTargets(const Task& task, const Addressing& addressing, bool udp,
                                               const ProfileLoader& profiles) {
  std::vector<Device> devices = task.Devices;
  if (devices.empty()) return fail("请先搜索并勾选升级设备");
  // In a group request the ticked devices only supply the common type. They are replaced by one
  // target at the request's own start address: devices 1 and 2 of type 0x1A with Start "20" become
  // a single target 0x20 of type 0x1A.
  if (task.Action == kActionGroup) {
    const int kind = devices.front().Kind;
    for (const Device& d : devices) {
      if (d.Kind != kind) return fail("群组升级只能选择同一设备类型；不同类型请逐台升级");
    }
    devices = {Device{.Address = addressing.address, .Kind = kind}};
  }
  auto lookup = profiles();
  if (!lookup) return fail(lookup.error());

  std::map<int, Image> images;  // by data length: each is read once
  std::vector<UpgradeTarget> targets;
  for (const Device& device : devices) {
    if (!inRange(device.Address, 0, 255) || !inRange(device.Kind, 0, 255)) return fail("设备地址或类型无效");
    auto profile = (*lookup)(device.Kind);
    if (!profile) return fail(profile.error());
    auto image = images.find(profile->dataLength);
    if (image == images.end()) {
      auto read = Preview(task.File, task.BinStart, profile->dataLength);
      if (!read) return fail(read.error());
      image = images.emplace(profile->dataLength, std::move(*read)).first;
    }
    // Rounds up, so a partly filled last block counts too: 1004 bytes in blocks of 512 give (1004
    // + 511) / 512 = 2. Each block adds two bytes to the verify data, here 10 + 4 = 14. The
    // profile's blockLength must not be 0, as it divides here.
    const int64_t blocks = (image->second.Size + profile->blockLength - 1) / profile->blockLength;
    if (int64_t(kVerifyHeaderBytes) + 2 * blocks >= int64_t(maxCommandData(udp))) return fail("固件校验报文过长");
    targets.push_back(UpgradeTarget{device, image->second, profile->blockLength});
  }
  return targets;
}

// A stop token that is requested when the task is stopped or when the window has passed.
class StopWindow {
 public:
  // Both ways of stopping end in source_. The callback fires at once if the task was already
  // stopped at construction. The timer thread waits on its own token as well, so that destroying
  // the object early need not wait for the rest of the window.
  StopWindow(std::stop_token task, std::chrono::milliseconds window)
      : forward_(std::move(task), Forward{source_}),
        timer_([source = source_, window](std::stop_token own) mutable {
          if (sleepFor(window, own)) source.request_stop();
        }) {}

  std::stop_token token() const { return source_.get_token(); }

 private:
  struct Forward {
    std::stop_source source;
    void operator()() { source.request_stop(); }
  };
  // Declared first because the initialisers of forward_ and timer_ copy it. Copies of a
  // stop_source share one state, so a request through either copy reaches token().
  std::stop_source source_;
  std::stop_callback<Forward> forward_;
  std::jthread timer_;  // last: stopped and joined first
};

// Both values go low byte first: boot 0x400 and valid 0x3E4 give 00 04 E4 03.
Bytes handshakeData(const Addressing& a) {
  Bytes data(4);
  putLe16(&data[0], a.boot);
  putLe16(&data[2], a.valid);
  return data;
}

// Tells the reporter where a search stands whenever it probes at another rate.
class SearchSteps {
 public:
  // Takes the job's address as the start of the range, so it must be built before the search moves
  // that address.
  SearchSteps(Job& job, std::chrono::milliseconds window)
      : job_(job), start_(job.addressing().address), window_(window), begun_(std::chrono::steady_clock::now()) {}

  void listeningAt(int baud) {
    const Addressing& a = job_.addressing();
    const bool any = start_ == kAnyAddress;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun_);
    // Index is the 1-based place in the range: start 0x10 and address 0x12 give 3. A search at
    // kAnyAddress never moves, so it reports place 1 of 1 whatever the requested range.
    job_.reporter().searchStep(SearchStep{.Address = a.address,
                                          .Index = any ? 1 : (a.address - start_ + kAddressSpace) % kAddressSpace + 1,
                                          .Count = any ? 1 : a.count,
                                          .Baud = baud,
                                          .ElapsedMs = elapsed.count(),
                                          .WindowMs = window_.count()});
  }

 private:
  Job& job_;
  const int start_;
  const std::chrono::milliseconds window_;
  const std::chrono::steady_clock::time_point begun_;
};

// One probe of the current address: listen at the Boot rate, then (search) at the application
// rate, or (Boot search on a serial line) send the group handshake that holds devices in Boot.
Status probe(Job& job, std::stop_token stop, SearchSteps& steps) {
  const Task& task = job.task();
  const bool udp = job.link().isUdp();
  const Bytes data = handshakeData(job.addressing());
  // One transmission per listen, collecting replies for the whole wait, since several devices may
  // answer the same handshake.
  const ExchangeOptions listen{.collectAll = true, .attempts = 1, .wait = Milliseconds(task.Timeout)};

  steps.listeningAt(int(task.BootBaud));
  if (Status s = job.setBaudFor(stop, int(task.BootBaud), int(task.Duration)); !s) return s;
  // Built once and kept: the serial search sends this same frame again at the application rate,
  // without taking another sequence number.
  auto frame = job.request(kHandshake, data, false);
  if (!frame) return fail(frame.error());
  if (auto r = job.exchangeFrame(stop, *frame, listen); !r) return fail(r.error());

  if (task.Action == kActionBoot) {
    if (udp) return ok();
    auto r = job.exchange(stop, kHandshake, data,
                          {.group = true, .noAck = true, .attempts = 1, .wait = Milliseconds(task.Timeout)});
    return r ? ok() : fail(r.error());
  }
  steps.listeningAt(int(task.AppBaud));
  if (udp) {
    // The forward time-out, not the duration, is the duration byte of this switch.
    if (Status s = job.setBaudFor(stop, int(task.AppBaud), int(task.ForwardTimeout)); !s) return s;
    auto r = job.exchange(stop, kHandshake, data, listen);
    return r ? ok() : fail(r.error());
  }
  if (Status s = job.setBaudFor(stop, int(task.AppBaud), int(task.Duration)); !s) return s;
  if (Status s = job.pause(stop, Job::kJumpSettle); !s) return s;
  auto r = job.exchangeFrame(stop, *frame, listen);
  return r ? ok() : fail(r.error());
}

Status search(Job& job, std::stop_token stop, std::chrono::milliseconds window) {
  const std::string title(job.title());
  job.log().log("info", title + "开始");
  const uint8_t start = job.addressing().address;
  const int count = job.addressing().count;
  // The probes get the combined token, while `stop` stays separate so that the code after the loop
  // can tell a stopped task from a closed window.
  StopWindow searching(stop, window);
  SearchSteps steps(job, window);
  Status result = ok();
  while (!searching.token().stop_requested()) {
    if (result = probe(job, searching.token(), steps); !result) break;
    if (start != kAnyAddress) {
      // Steps to the next address and wraps at the end of the range: with start 0x10 and count 3,
      // 0x12 gives (2 + 1) % 3 = 0, hence 0x10 again. planBurn refuses a count of 0, which would
      // divide by zero here. The address moves only after a probe that succeeded.
      job.setAddress(uint8_t(start + (job.addressing().address - start + 1) % count));
    }
  }
  // Tested before the result, because a stopped task and a closed window both cancel the probe and
  // leave the same kind of error.
  if (stop.stop_requested()) {
    job.log().log("info", title + "已停止");
    return fail(cancelledError());
  }
  // The window closing cancels the probe under way: that is the search's normal end.
  if (!result && !isCancelled(result.error())) {
    job.log().log("info", title + "异常结束：" + result.error().message());
    return result;
  }
  job.log().log("info", title + "结束");
  return ok();
}

Status upgradeAll(Job& job, const std::vector<UpgradeTarget>& targets, std::stop_token stop) {
  const bool group = job.task().Action == kActionGroup;
  int failed = 0;
  for (const UpgradeTarget& target : targets) {
    if (stop.stop_requested()) break;
    // A failed device is reported with percent -1 and the loop goes on to the next, so one bad
    // device does not hold up the others. After a stop the loop ends early and may return success
    // or a failure count; runBurn replaces either with the cancellation error.
    if (Status s = job.upgrade(stop, target, group); !s) {
      job.reporter().progress(target.device, -1, s.error().message());
      job.log().log("error", formatMessage("设备 0x%02X：%s", target.device.Address, s.error().message()));
      ++failed;
    }
  }
  if (failed > 0) return fail(errorf("%d 台设备升级失败", failed));
  return ok();
}

// The command and data of a single command, after its checks.
Result<std::pair<uint8_t, Bytes>> singleCommand(const Task& task) {
  const std::string& action = task.Action;
  if (action == kActionJump) {
    if (task.Region != kRegionBoot && task.Region != kRegionApp) return fail("请选择跳转区域");
    return std::pair{kJump, Bytes{uint8_t(task.Region)}};
  }
  if (action == kActionCheck) {
    auto start = number(task.CheckStart, 32);
    auto end = number(task.CheckEnd, 16);
    auto value = number(task.CheckValue, 32);
    if (!start || *start > kMaxCheckStart || !end || !value) return fail("校验参数无效");
    Bytes data(4);
    // Example: 0x3E49DD is 4082141, whose hundredth is 40821 or 0x9F75, stored as 75 9F.
    putLe16(&data[0], uint16_t(baudCode(int64_t(*start))));  // the hundredth, half to even
    putLe16(&data[2], uint16_t(*end));
    return std::pair{kSetParameters, std::move(data)};
  }
  if (action == kActionSetApp) return fail("原版设置 APP 波特率缺少必需的超时参数，无法生成有效命令");
  if (action == kActionReadFlash || action == kActionReadEEPROM) {
    auto address = number(task.ReadAddress, 32);
    if (!address || !inRange(task.ReadLength, 0, kMaxReadLength)) return fail("读取地址或长度无效");
    // The two fields differ in byte order: address 0x08000000 with length 512 gives 00 00 00 08 02
    // 00.
    Bytes data(6);
    putLe32(&data[0], uint32_t(*address));
    data[4] = uint8_t(task.ReadLength >> 8);  // most significant byte first
    data[5] = uint8_t(task.ReadLength);
    return std::pair{action == kActionReadFlash ? kReadFlash : kReadEEPROM, std::move(data)};
  }
  if (action == kActionEraseFlash) return std::pair{kEraseFlash, Bytes{0x02, 0, 0, 0, 0, 0, 0}};
  // Reached by elimination: planBurn has refused unknown actions and runBurn routes searches and
  // upgrades elsewhere. A new single command needs its own branch above, or it would erase the
  // EEPROM.
  return std::pair{kEraseEEPROM, Bytes{0x02, 0, 0, 0, 0, 0}};
}

// Sends a single command at the line's current rate; replies show only as "rx" lines.
Status sendSingle(Job& job, std::stop_token stop) {
  // The command's own parameters are checked here and not in planBurn, so a bad one ends a task
  // that has already started, before any byte is sent.
  auto command = singleCommand(job.task());
  if (!command) return fail(command.error());
  auto frame = job.request(command->first, command->second, false);
  if (!frame) return fail(frame.error());
  // The last point at which a stop keeps the command off the line.
  if (Status s = checkStop(stop); !s) return s;
  const std::string title(job.title());
  job.log().log("info", formatMessage("%s TX：目标=0x%02X 类型=0x%02X 命令=0x%02X 长度=%d 字节", title,
                                      job.addressing().address, job.addressing().kind, command->first,
                                      frame->size()));
  if (Status s = job.link().send(*frame); !s) return s;
  job.log().log("info", title + "串口写入完成；未等待 ACK，请查看 RX 确认设备执行情况");
  return ok();
}

}  // namespace

Result<BurnPlan> planBurn(Task task, bool udp, const ProfileLoader& profiles) {
  auto addressing = parseAddressing(task);
  if (!addressing) return fail(addressing.error());
  // Start plus count may reach 256 but not pass it: F0 with range 10 is accepted, F0 with range 20
  // is refused. kAnyAddress is exempt because a search there does not step through addresses.
  if (addressing->count == 0 ||
      (addressing->address != kAnyAddress && addressing->address + addressing->count > kAddressSpace)) {
    return fail("目标地址范围无效");
  }
  const bool upgrading = isUpgradeAction(task.Action);
  // The 16-bit limit on the rate code applies only to upgrades: 9216000 has the code 92160, above
  // 65535, and is refused.
  if (task.AppBaud < 1 || task.BootBaud < 1 || task.UpgradeBaud < 1 || !inRange(task.Timeout, 1, kMaxTimeoutMs) ||
      !inRange(task.Repeat, 1, kMaxRepeat) || !inRange(task.Interval, 0, kMaxIntervalMs) ||
      (upgrading && baudCode(task.UpgradeBaud) > kMaxBaudCode)) {
    return fail("请检查波特率、超时与重发设置");
  }
  // These fields are checked only for UDP, so a serial request may hold any values in them. An
  // unknown action over UDP is refused here with the single-command message, before the action
  // check below.
  if (udp) {
    if (!inRange(task.Channel, 1, 2) || !inRange(task.Duration, 0, kMaxPassThroughByte) ||
        !inRange(task.ForwardTimeout, 0, kMaxPassThroughByte)) {
      return fail("请检查 UDP 透传设置");
    }
    if (!isSearchAction(task.Action) && !upgrading) return fail("旧版仅在串口模式提供独立命令");
  }
  if (actionTitle(task.Action).empty()) return fail("未知操作");

  BurnPlan plan{.addressing = *addressing};
  if (upgrading) {
    auto targets = planTargets(task, *addressing, udp, profiles);
    if (!targets) return fail(targets.error());
    plan.targets = std::move(*targets);
  }
  // Moved last, since planTargets still reads the task.
  plan.task = std::move(task);
  return plan;
}

BurnOutcome runBurn(Job& job, const std::vector<UpgradeTarget>& targets, std::stop_token stop,
                    const BurnOptions& options) {
  const std::string title(job.title());
  const std::string& action = job.task().Action;
  job.log().log("info", title + "任务开始");

  Status status;
  if (isSearchAction(action)) {
    status = search(job, stop, options.searchWindow);
  } else if (isUpgradeAction(action)) {
    status = upgradeAll(job, targets, stop);
  } else {
    status = sendSingle(job, stop);
  }
  // Overrides whatever the action returned, because upgradeAll can leave its loop on a stop
  // without an error. A stop that arrives just as the action finishes is therefore also reported
  // as stopped.
  if (stop.stop_requested()) status = fail(cancelledError());

  if (!status) return {status, isCancelled(status.error()) ? kStopped : status.error().message()};
  return {status, isSearchAction(action) || isUpgradeAction(action) ? kDone : kCommandSent};
}

void logBurnEnd(LogSink& log, std::string_view title, const BurnOutcome& outcome) {
  // A failed upgrade gives two lines, the bare message as an error and then the titled one; a
  // stopped task gives only the second.
  if (!outcome.status && !isCancelled(outcome.status.error())) log.log("error", outcome.message);
  log.log("info", std::string(title) + "：" + outcome.message);
}
