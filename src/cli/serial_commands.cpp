// The serial tool's commands: ports, search and burn. They connect, start the burning task and
// disconnect through the App's methods (Ports, Preview, Connect, Start, Stop, Disconnect) and
// follow its "device", "search-progress", "progress" and "finished" events.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "bootloader/firmware_image.h"
#include "cli/run.h"

namespace {

using Clock = CliSession::Clock;

// When --kind is not given, the addresses to upgrade are searched for this long at most.
constexpr int kDefaultFindSeconds = 15;
// The data length Preview reads the file with; the size of the image does not depend on it.
constexpr int kPreviewDataLength = 256;

// At least two digits: 16 gives "0x10" and 5 gives "0x05".
std::string hexByte(int64_t value) { return formatMessage("0x%02X", int(value)); }

// A non-empty UDP target selects the network link; otherwise the serial port is used.
Json connectRequest(const LinkOptions& l) {
  Json config{{"AppBaud", l.appBaud}};
  if (!l.udp.empty()) {
    const size_t colon = l.udp.find(':');
    config["Mode"] = "udp";
    config["RemoteIP"] = l.udp.substr(0, colon);
    // Without a colon, the substr above takes the whole text as the host and the default port
    // applies. With one, a number must follow, since std::stoi throws on other text.
    config["RemotePort"] = colon == std::string::npos ? 3341 : std::stoi(l.udp.substr(colon + 1));
    config["LocalIP"] = l.localIP;
    config["LocalPort"] = l.localPort;
  } else {
    config["Mode"] = "serial";
    config["Port"] = l.port;
  }
  return config;
}

// The Start request with the page's parameters and the command line's.
Json taskRequest(const CliOptions& o, const std::string& action) {
  const LinkOptions& l = o.link;
  // "Devices" starts empty, which is how the searches send it. runBurn fills it, and also replaces
  // "Start" and, for its search, "Range".
  return Json{{"Action", action},
              {"File", o.file},
              {"BinStart", o.binStart},
              {"From", l.from},
              {"Start", o.start},
              {"Range", o.range},
              {"Kind", o.kindFilter},
              {"BootTimeout", l.bootTimeout},
              {"Valid", l.valid},
              {"AppBaud", l.appBaud},
              {"BootBaud", l.bootBaud},
              {"UpgradeBaud", l.upgradeBaud},
              {"Timeout", l.timeout},
              {"Repeat", l.repeat},
              {"Interval", l.interval},
              {"Channel", l.channel},
              {"Duration", l.duration},
              {"ForwardTimeout", l.forwardTimeout},
              {"Devices", Json::array()}};
}

// The open link for the length of a command; closed again at its end.
class LinkScope {
 public:
  explicit LinkScope(CliRun& run) : run_(run) {}
  // Runs on every return path of a command, but disconnects only if open() succeeded. The result
  // is dropped because a destructor has no way to report it.
  ~LinkScope() {
    if (open_) (void)run_.session.call("Disconnect");
  }
  // Must succeed before a task is started; on failure the caller returns this error as the
  // command's outcome.
  Status open() {
    auto connected = run_.session.call("Connect", Json::array({connectRequest(run_.options.link)}));
    if (!connected) return fail(connected.error());
    open_ = true;
    return ok();
  }

 private:
  CliRun& run_;
  bool open_ = false;
};

// How a burning task ended, from its "finished" event.
struct TaskResult {
  FollowEnd end = FollowEnd::Ended;
  std::string message;
  std::string outcome;  // "done", "stopped", "failed"
};

// Starts `task` and follows it to its "finished" event; `onEvent` sees the other events and
// may end the task early by returning true (then it is stopped as the time limit does).
TaskResult runTask(CliRun& run, const Json& task, std::optional<Clock::time_point> deadline,
                   const std::function<bool(const CliSession::Event&)>& onEvent, Status& started) {
  // `started` tells a refused Start from a task that ran and failed. Callers must test it before
  // using the result, which then holds only its defaults.
  TaskResult result;
  started = ok();
  // Events raised before follow() begins are not lost: the session queues them until next() takes
  // them out.
  auto start = run.session.call("Start", Json::array({task}));
  if (!start) {
    started = fail(start.error());
    return result;
  }
  bool enough = false;
  result.end = follow(run, FollowOptions{
                               .onEvent =
                                   [&](const CliSession::Event& e) {
                                     // Only this event ends the wait normally. If the task is
                                     // abandoned it was never handled, so message and outcome stay
                                     // empty.
                                     if (e.name == "finished") {
                                       result.message = e.args.at(0).get<std::string>();
                                       result.outcome = e.args.at(1).get<std::string>();
                                       return true;
                                     }
                                     // After the first true, `onEvent` is no longer called, so
                                     // Stop is sent once from here. The handler still returns
                                     // false, because the task is over only when "finished"
                                     // arrives.
                                     if (!enough && onEvent(e)) {
                                       enough = true;
                                       (void)run.session.call("Stop");
                                     }
                                     return false;
                                   },
                               .stop = [&] { (void)run.session.call("Stop"); },
                               .deadline = deadline,
                           });
  // follow() does not know about a stop sent from the event handler and reports Ended. Recording
  // it as TimeUp lets outcomeOf() treat the task's "stopped" as success.
  if (enough && result.end == FollowEnd::Ended) result.end = FollowEnd::TimeUp;
  return result;
}

// The outcome of a task that ended as `r`: a stop by the command itself counts as success.
Outcome outcomeOf(const TaskResult& r, Json result) {
  // The order of the tests matters. Abandoned comes first because no "finished" event was seen,
  // and an interrupt outranks whatever the task reported. A task that says "failed" fails even
  // after the time limit, while "stopped" after the limit leaves the status ok. In each case the
  // result document is kept, so partial results still reach the output.
  Outcome outcome{.result = std::move(result)};
  if (r.end == FollowEnd::Abandoned) {
    outcome.status = fail(abandonedError());
  } else if (r.end == FollowEnd::Stopped) {
    outcome.stopped = true;
  } else if (r.outcome == "failed") {
    outcome.status = fail(r.message);
  } else if (r.outcome == "stopped" && r.end != FollowEnd::TimeUp) {
    outcome.stopped = true;
  }
  return outcome;
}

// The devices a search reported, by address (a device is reported many times).
class FoundDevices {
 public:
  // Takes a "device" event; true when its address is new.
  bool add(const Json& device) {
    const int address = device.value("Address", -1);
    // Looked up before the assignment, since operator[] would create the entry. The assignment
    // then replaces an older report, so the latest one wins.
    const bool fresh = !devices_.contains(address);
    devices_[address] = device;
    return fresh;
  }
  bool has(int address) const { return devices_.contains(address); }
  // The address must be present, as std::map::at throws otherwise; runBurn checks has() for each
  // address first.
  const Json& at(int address) const { return devices_.at(address); }
  // The map's order makes the list sorted by address, whatever order the devices answered in.
  Json list() const {
    Json out = Json::array();
    for (const auto& [address, device] : devices_) out.push_back(device);
    return out;
  }

 private:
  std::map<int, Json> devices_;
};

// The column widths match the heading printed by runSearch; change both together.
std::string deviceLine(const Json& d) {
  return formatMessage("%-6s %-6s %-5d %-5d %-5s %-12s %s", hexByte(d.value("Address", 0)), hexByte(d.value("Kind", 0)),
                       d.value("Boot", 0), d.value("App", 0), d.value("Area", ""), d.value("Name", ""),
                       d.value("GUID", ""));
}

// Runs a search task, noting each new device; `enough` (optional) ends it once it holds.
TaskResult searchDevices(CliRun& run, const Json& task, std::optional<Clock::time_point> deadline,
                         FoundDevices& found, const std::function<bool()>& enough, Status& started) {
  return runTask(
      run, task, deadline,
      [&](const CliSession::Event& e) {
        if (e.name == "device") {
          // Repeated reports update the stored device but print nothing.
          if (found.add(e.args.at(0))) run.output.note("发现设备：" + deviceLine(e.args.at(0)));
          return enough && enough();
        }
        if (e.name == "search-progress") {
          const Json& step = e.args.at(0);
          int64_t window = step.value("WindowMs", int64_t(0));
          // The bar should fill when the search will really end, which may be the command's
          // deadline rather than the task's window. With a window of 60000 ms, 5000 elapsed and
          // 10000 left, the total becomes 15000 and the bar stands at 33 %. Once the deadline has
          // passed, the negative remainder counts as 0, so the total equals the elapsed time.
          if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            window = std::min(window, step.value("ElapsedMs", int64_t(0)) + std::max<int64_t>(left.count(), 0));
          }
          run.output.meter().update("搜索设备", step.value("ElapsedMs", int64_t(0)), window);
        }
        return false;
      },
      started);
}

// Zero or less means no limit: follow() then waits for the task's end or an interrupt.
std::optional<Clock::time_point> secondsFromNow(int seconds) {
  if (seconds <= 0) return std::nullopt;
  return Clock::now() + std::chrono::seconds(seconds);
}

}  // namespace

// Needs no link, so it only queries the App. The list is printed here for people, and in JSON mode
// it appears through the returned result.
Outcome runPorts(CliRun& run) {
  auto ports = run.session.call("Ports");
  if (!ports) return Outcome{.status = fail(ports.error())};
  if (!run.output.json()) {
    for (const Json& p : *ports) {
      run.output.out() << p.value("Name", "");
      if (const std::string d = p.value("Description", ""); !d.empty()) run.output.out() << "  " << d;
      run.output.out() << "\n";
    }
    if (ports->empty()) run.output.note("未检测到串口");
  }
  return Outcome{.result = *ports};
}

Outcome runSearch(CliRun& run) {
  // Declared before the task runs, so that the disconnect happens on leaving the function, after
  // the search has been followed to its end.
  LinkScope link(run);
  if (Status opened = link.open(); !opened) return Outcome{.status = opened};
  FoundDevices found;
  Status started = ok();
  const TaskResult r = searchDevices(run, taskRequest(run.options, run.options.boot ? "boot" : "search"),
                                     secondsFromNow(run.options.seconds), found, nullptr, started);
  if (!started) return Outcome{.status = started};
  // Ends the bar's line before the table, as both may share one terminal.
  run.output.meter().end();
  Json devices = found.list();
  if (!run.output.json()) {
    run.output.out() << "地址   类型   Boot  APP   区域  名称         GUID\n";
    for (const Json& d : devices) run.output.out() << deviceLine(d) << "\n";
  }
  // The devices found so far are returned even when the search was interrupted or failed.
  return outcomeOf(r, Json{{"Devices", devices}, {"Message", r.message}});
}

Outcome runBurn(CliRun& run) {
  const CliOptions& o = run.options;
  // Reading the image first means that a bad file is reported before any link is opened. Its size
  // also turns percentages into bytes for the meter below.
  auto image = run.session.call("Preview", Json::array({o.file, o.binStart, kPreviewDataLength}));
  if (!image) return Outcome{.status = fail(image.error())};
  const int64_t size = image->value("Size", int64_t(0));

  LinkScope link(run);
  if (Status opened = link.open(); !opened) return Outcome{.status = opened};

  std::vector<int> addresses;
  // The parsed value is dereferenced directly, so each address must already be a valid number that
  // fits 8 bits.
  for (const std::string& a : o.addresses) addresses.push_back(int(*number(a, 8)));
  Json task = taskRequest(o, o.group ? "group" : "upgrade");
  Json devices = Json::array();
  // A group task carries a single device entry. Its address is the first one given, or 0xFF if
  // there is none, and "Start" gets the same address as hex digits without a prefix: 255 becomes
  // "FF".
  if (o.group) {
    const int address = addresses.empty() ? 0xFF : addresses.front();
    task["Start"] = formatMessage("%02X", address);
    devices.push_back(Json{{"Address", address}, {"Kind", int(*number(o.kind, 8))}});
  } else if (!o.kind.empty()) {
    // With the kind given, no search is needed, and the same kind applies to every address.
    for (int address : addresses) devices.push_back(Json{{"Address", address}, {"Kind", int(*number(o.kind, 8))}});
  } else {
    // The page's way: search, then upgrade the devices found at the addresses asked for.
    const auto [low, high] = std::minmax_element(addresses.begin(), addresses.end());
    // One search spans the lowest to the highest address, both included: 0x10 and 0x1F give
    // "Start" "10" and "Range" "10", which is 16 in hex. Addresses between them that were not
    // asked for may be found too, but are not upgraded. At least one address is required, because
    // both iterators are dereferenced.
    Json search = taskRequest(o, "search");
    search["Start"] = formatMessage("%02X", *low);
    search["Range"] = formatMessage("%02X", *high - *low + 1);
    FoundDevices found;
    // Lets the search stop as soon as the last wanted device has answered instead of using up its
    // time.
    auto allFound = [&] {
      return std::all_of(addresses.begin(), addresses.end(), [&](int a) { return found.has(a); });
    };
    Status started = ok();
    // The time limit applies to this search only; the burning task further down runs without one.
    const TaskResult r = searchDevices(run, search, secondsFromNow(o.seconds > 0 ? o.seconds : kDefaultFindSeconds),
                                       found, allFound, started);
    run.output.meter().end();
    if (!started) return Outcome{.status = started};
    // Reaching the time limit is not an error here, since the check for missing devices decides
    // whether to go on.
    if (r.end == FollowEnd::Stopped || r.end == FollowEnd::Abandoned || r.outcome == "failed") return outcomeOf(r, {});
    std::string missing;
    for (int a : addresses) {
      if (!found.has(a)) missing += (missing.empty() ? "" : "、") + hexByte(a);
    }
    // All or nothing: a single missing address ends the command before any device is upgraded.
    if (!missing.empty()) return Outcome{.status = fail("未找到设备：" + missing)};
    // Takes the full reports, in the order of the command line rather than the sorted order of the
    // search.
    for (int a : addresses) devices.push_back(found.at(a));
  }
  task["Devices"] = devices;

  // Per device: its last percentage and phase, or why it failed.
  std::map<int, Json> progress;
  Status started = ok();
  const TaskResult r = runTask(
      run, task, std::nullopt,
      [&](const CliSession::Event& e) {
        if (e.name != "progress") return false;
        const int address = e.args.at(0).value("Address", 0);
        const int percent = e.args.at(1).get<int>();
        const std::string phase = e.args.at(2).get<std::string>();
        // try_emplace leaves an existing entry alone, so a device's state builds up over its
        // events.
        Json& state = progress.try_emplace(address, Json::object()).first->second;
        const std::string label = "设备 " + hexByte(address);
        // A negative percentage marks a failure, and the phase text is then the reason. The last
        // good percentage stays in the entry, and the task goes on being followed.
        if (percent < 0) {
          state["Error"] = phase;
          run.output.note(label + " 升级失败：" + phase);
          return false;
        }
        // Many events share a phase, so a note appears only when it changes.
        if (state.value("Phase", "") != phase) run.output.note(label + "：" + phase);
        state["Percent"] = percent;
        state["Phase"] = phase;
        // Multiplies before dividing, as percent / 100 would be 0 in integers for anything below
        // 100: 2048 bytes at 50 % gives 1024. The label holds the address, so moving to another
        // device starts a new line and rate.
        run.output.meter().update(label, size * percent / 100, size);
        return false;
      },
      started);
  if (!started) return Outcome{.status = started};
  run.output.meter().end();

  Json results = Json::array();
  // Goes through the devices requested rather than the progress seen, so one that never reported
  // still gets an entry, with 0 % and no error.
  for (const Json& d : devices) {
    const int address = d.value("Address", 0);
    Json entry{{"Address", address}, {"Kind", d.value("Kind", 0)}, {"Percent", 0}, {"Error", ""}};
    if (auto p = progress.find(address); p != progress.end()) {
      entry["Percent"] = p->second.value("Percent", 0);
      entry["Error"] = p->second.value("Error", "");
    }
    results.push_back(entry);
  }
  if (!run.output.json()) {
    for (const Json& d : results) {
      const std::string error = d.value("Error", "");
      // An error takes the place of the percentage in the readable text; the JSON result has both.
      run.output.out() << "设备 " << hexByte(d.value("Address", 0)) << " 类型 " << hexByte(d.value("Kind", 0)) << "："
                       << (error.empty() ? formatMessage("%d%%", d.value("Percent", 0)) : "失败：" + error) << "\n";
    }
    run.output.out() << r.message << "\n";
  }
  return outcomeOf(r, Json{{"Devices", results}, {"Image", *image}, {"Message", r.message}});
}
