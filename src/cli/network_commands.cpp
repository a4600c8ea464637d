// The RCU network's commands: hosts, read-log, read-sram, upgrade-host, config-host, registers
// and fields. They open the RCU network (RCUOpen, aimed at the host's address unless the user
// asks for a broadcast), wait for the host in the "rcu-hosts" lists, run one host task (RCURead,
// RCUUpgrade, RCUConfigDownload, RCURegisters; RCUStop stops it), follow its events to
// "rcu-finished" and close the network again (RCUClose).
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/cancel.h"
#include "bootloader/firmware_image.h"
#include "cli/run.h"
#include "platform/files.h"
#include "platform/ipv4.h"
#include "rcunet/rcu_types.h"

namespace {

using Clock = CliSession::Clock;

// The search cadence while a command runs: a host missed by one round is found by the next.
constexpr int kSearchSeconds = 2;
// hosts: how long to listen without --seconds.
constexpr int kDefaultHostSeconds = 3;

// The open RCU network for the length of a command; closed again at its end.
class NetworkScope {
 public:
  explicit NetworkScope(CliRun& run) : run_(run) {}
  ~NetworkScope() {
    if (open_) (void)run_.session.call("RCUClose");
  }
  Status open() {
    const NetworkOptions& n = run_.options.network;
    const Json config{{"LocalIP", n.localIP},
                      {"TargetIP", n.target},
                      {"LocalPort", n.localPort},
                      {"Project", int64_t(*number(n.project, 16))},
                      {"Timeout", n.timeout},
                      {"Retry", n.retry},
                      {"SearchSeconds", kSearchSeconds}};
    auto opened = run_.session.call("RCUOpen", Json::array({config}));
    if (!opened) return fail(opened.error());
    open_ = true;
    return ok();
  }

 private:
  CliRun& run_;
  bool open_ = false;
};

// Whether `host` (an RCUHost) is the one the user named by IP or MAC.
bool isNamedHost(const Json& host, const std::string& name) {
  if (auto mac = parseMacText(name)) {
    auto hostMac = parseMacText(host.value("MAC", ""));
    return hostMac && *hostMac == *mac;
  }
  return host.value("IP", "") == name;
}

// Waits until the named host answers a search; its ID in the host table, the cancellation error
// after an interrupt, or the error that it did not answer in time. A host named by its address
// is taken once the other replies of that search round have had their time (the reply wait):
// several hosts behind one address (port forwarding, a simulator) are refused, not guessed.
Result<std::string> findHost(CliRun& run) {
  const NetworkOptions& n = run.options.network;
  const bool byMac = parseMacText(n.host).has_value();
  const auto deadline = Clock::now() + std::chrono::seconds(n.findSeconds);
  std::optional<Clock::time_point> settled;  // when the replies of the round that named it are in
  std::vector<std::string> named;            // IDs of the hosts it names, in the newest list
  for (;;) {
    CliSession::Event event;
    switch (run.session.next(event, settled ? std::min(*settled, deadline) : deadline)) {
      case CliSession::Wake::Interrupt:
        return fail(cancelledError());
      case CliSession::Wake::Deadline:
        if (named.size() > 1) return fail(formatMessage("%s 有多台 RCU 主机，请用 --host 指定其 MAC", n.host));
        if (named.size() == 1) return named.front();
        return fail(formatMessage("%d 秒内未找到 RCU 主机 %s", n.findSeconds, n.host));
      case CliSession::Wake::Event:
        run.output.event(event);
        if (event.name != "rcu-hosts") break;
        named.clear();
        for (const Json& host : event.args.at(0)) {
          if (isNamedHost(host, n.host)) named.push_back(host.value("ID", ""));
        }
        if (byMac && !named.empty()) return named.front();
        if (!named.empty() && !settled) settled = Clock::now() + std::chrono::milliseconds(n.timeout);
        break;
    }
  }
}

// Opens the network and finds the host: its ID, or the outcome that ends the command.
Result<std::string> openForHost(CliRun& run, NetworkScope& network, Outcome& failed) {
  if (Status opened = network.open(); !opened) {
    failed.status = opened;
    return fail(opened.error());
  }
  auto id = findHost(run);
  if (!id) {
    if (id.error().is(ErrorCode::Cancelled)) {
      failed.stopped = true;
    } else {
      failed.status = fail(id.error());
    }
  }
  return id;
}

// Follows the host task just started to its "rcu-finished"; `onEvent` sees the other events.
// The closing text is kept in `finishedText`.
FollowEnd followHostTask(CliRun& run, const std::function<void(const CliSession::Event&)>& onEvent,
                         std::string& finishedText) {
  return follow(run, FollowOptions{
                         .onEvent =
                             [&](const CliSession::Event& e) {
                               if (e.name == "rcu-finished") {
                                 finishedText = e.args.at(0).get<std::string>();
                                 return true;
                               }
                               onEvent(e);
                               return false;
                             },
                         .stop = [&] { (void)run.session.call("RCUStop"); },
                     });
}

// The outcome for how following ended, when the task's own verdict is `status`.
Outcome endedAs(FollowEnd end, Status status, Json result) {
  Outcome outcome{.status = std::move(status), .result = std::move(result)};
  if (end == FollowEnd::Stopped) {
    outcome.stopped = true;
    outcome.status = ok();
  } else if (end == FollowEnd::Abandoned) {
    outcome.status = fail(abandonedError());
  }
  return outcome;
}

// Writes the session `id` to `out` through the page's export (RCUExport, format by extension).
// Record exports go to a temporary file in the same folder that then replaces `out`, so that a
// cut-short export never leaves half a file; the raw export replaces its files atomically itself.
Status exportSession(CliRun& run, const std::string& id, const std::filesystem::path& out) {
  const std::string format = fileExtension(out.string()).substr(1);
  if (format == "dat") {
    run.session.answerNextChooser(out.string());
    auto exported = run.session.call("RCUExport", Json::array({id, format}));
    return exported ? ok() : Status(fail(exported.error()));
  }
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::absolute(out, ec);
  auto temp = createTempFile(target.parent_path(), "." + target.filename().string() + ".part-*");
  if (!temp) return fail(temp.error());
  (void)temp->file->close();
  run.session.answerNextChooser(temp->path.string());
  auto exported = run.session.call("RCUExport", Json::array({id, format}));
  if (exported) std::filesystem::rename(temp->path, target, ec);
  if (!exported || ec) {
    std::filesystem::remove(temp->path, ec);
    if (!exported) return fail(exported.error());
    return fail(formatMessage("导出文件无法写入：%s", target.string()));
  }
  return ok();
}

std::string hexOffset(int64_t offset) { return formatMessage("0x%03X", int(offset)); }

// Runs a register task (RCURegisters) with `request` on the named host: its result record.
Outcome registerTask(CliRun& run, Json request, const std::function<void(const Json&)>& print) {
  NetworkScope network(run);
  Outcome failed;
  auto id = openForHost(run, network, failed);
  if (!id) return failed;
  request["HostID"] = *id;
  if (auto started = run.session.call("RCURegisters", Json::array({request})); !started) {
    return Outcome{.status = fail(started.error())};
  }
  Json result;
  std::string error;
  std::string finished;
  const FollowEnd end = followHostTask(
      run,
      [&](const CliSession::Event& e) {
        if (e.name != "rcu-register-result") return;
        result = e.args.at(1);
        error = e.args.at(2).get<std::string>();
      },
      finished);
  Status status = ok();
  if (!error.empty()) {
    status = fail(error);
  } else if (result.is_null()) {
    status = fail(finished);
  }
  if (status && end == FollowEnd::Ended && !run.output.json()) print(result);
  return endedAs(end, std::move(status), result);
}

}  // namespace

Outcome runHosts(CliRun& run) {
  NetworkScope network(run);
  if (Status opened = network.open(); !opened) return Outcome{.status = opened};
  const int seconds = run.options.seconds > 0 ? run.options.seconds : kDefaultHostSeconds;
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  Json hosts = Json::array();
  bool stopped = false;
  for (bool listening = true; listening;) {
    CliSession::Event event;
    switch (run.session.next(event, deadline)) {
      case CliSession::Wake::Interrupt:
        stopped = true;
        listening = false;
        break;
      case CliSession::Wake::Deadline:
        listening = false;
        break;
      case CliSession::Wake::Event:
        run.output.event(event);
        if (event.name == "rcu-hosts") hosts = event.args.at(0);
        break;
    }
  }
  if (!run.output.json()) {
    run.output.out() << "ID                 IP               MAC                协议  项目  端口   在线\n";
    for (const Json& h : hosts) {
      run.output.out() << formatMessage("%-18s %-16s %-18s %-5s %04X  %-6d %s\n", h.value("ID", ""), h.value("IP", ""),
                                        h.value("MAC", ""), h.value("Protocol", ""), h.value("Project", 0),
                                        h.value("Port", 0), h.value("Online", false) ? "是" : "否");
    }
  }
  return Outcome{.stopped = stopped, .result = Json{{"Hosts", hosts}}};
}

Outcome runRead(CliRun& run) {
  const CliOptions& o = run.options;
  const bool log = o.command == "read-log";
  NetworkScope network(run);
  Outcome failed;
  auto id = openForHost(run, network, failed);
  if (!id) return failed;

  const Json request{{"HostID", *id},        {"Kind", log ? "log" : "sram"},
                     {"Address", o.address}, {"Length", o.length},
                     {"All", log && o.length == 0}, {"AutoSave", !o.noSave}};
  if (auto started = run.session.call("RCURead", Json::array({request})); !started) {
    return Outcome{.status = fail(started.error())};
  }
  Json session;
  std::string finished;
  const std::string label = log ? "读取日志" : "读取 SRAM";
  const FollowEnd end = followHostTask(
      run,
      [&](const CliSession::Event& e) {
        if (e.name == "rcu-session") session = e.args.at(0);
        if (e.name == "rcu-read-progress") {
          run.output.meter().update(label, e.args.at(1).get<int64_t>(), e.args.at(2).get<int64_t>());
        }
      },
      finished);
  run.output.meter().end();
  if (session.is_null()) return endedAs(end, fail(finished), {});

  // The result: the session without its records, which the events carried.
  Json result = session;
  result["RecordCount"] = session.contains("Records") && session["Records"].is_array() ? session["Records"].size() : 0;
  result.erase("Records");
  const int64_t read = session.value("Read", int64_t(0));
  const int64_t requested = session.value("Requested", int64_t(0));
  Status status = ok();
  if (const std::string error = session.value("Error", ""); !error.empty()) {
    status = fail(error);
  } else if (read < requested && end == FollowEnd::Ended) {
    status = fail(formatMessage("%s：已读取 %d/%d 字节", session.value("Status", ""), read, requested));
  }
  // What was read is kept, also from a read that stopped or failed half-way.
  if (!o.out.empty() && read > 0) {
    if (Status exported = exportSession(run, session.value("ID", ""), o.out); !exported) {
      if (status) status = exported;
    } else {
      result["Out"] = o.out;
    }
  }
  if (!run.output.json()) {
    run.output.out() << formatMessage("%s：%s，已读取 %d/%d 字节", label, session.value("Status", ""), read, requested);
    if (log) run.output.out() << formatMessage("，%d 条记录", result["RecordCount"].get<int>());
    run.output.out() << "\n";
    if (const std::string path = session.value("Path", ""); !path.empty()) run.output.out() << "已保存：" << path << "\n";
    if (result.contains("Out")) run.output.out() << "已导出：" << o.out << "\n";
  }
  return endedAs(end, std::move(status), std::move(result));
}

Outcome runHostUpgrade(CliRun& run) {
  const CliOptions& o = run.options;
  const bool config = o.command == "config-host";
  if (o.testTftpPort > 0) {
    run.session.app().TestUseRCUUpgrade(uint16_t(o.testTftpPort), std::chrono::milliseconds(o.testReportMs));
  }
  // The file is checked as the page's chooser checks it.
  std::error_code ec;
  run.session.answerNextChooser(std::filesystem::absolute(o.file, ec).string());
  auto file = run.session.call(config ? "RCUChooseConfig" : "RCUChooseFirmware");
  if (!file) return Outcome{.status = fail(file.error())};

  NetworkScope network(run);
  Outcome failed;
  auto id = openForHost(run, network, failed);
  if (!id) return failed;
  auto started = run.session.call(config ? "RCUConfigDownload" : "RCUUpgrade",
                                  Json::array({*id, file->value("Path", ""), file->value("MD5", "")}));
  if (!started) return Outcome{.status = fail(started.error())};

  std::string lastState;  // of the last step reported
  std::string errorText;  // of the last step that failed
  std::string lastStatus;
  std::string finished;
  const FollowEnd end = followHostTask(
      run,
      [&](const CliSession::Event& e) {
        if (e.name == "rcu-upgrade-step") {
          const int step = e.args.at(0).get<int>();
          lastState = e.args.at(1).get<std::string>();
          const std::string text = e.args.at(2).get<std::string>();
          if (lastState == "error") errorText = text;
          run.output.note(formatMessage("步骤 %d：%s", step, text));
        } else if (e.name == "rcu-upgrade-progress") {
          run.output.meter().update(e.args.at(0).get<std::string>(), e.args.at(1).get<int64_t>(),
                                    e.args.at(2).get<int64_t>());
        } else if (e.name == "rcu-upgrade-status") {
          lastStatus = e.args.at(0).get<std::string>();
          run.output.note(lastStatus);
        }
      },
      finished);
  run.output.meter().end();
  Status status = ok();
  if (!errorText.empty()) {
    status = fail(errorText);
  } else if (lastState != "success" && lastState != "warning") {
    status = fail(lastStatus.empty() ? finished : lastStatus);
  }
  if (status && !run.output.json()) run.output.out() << (lastStatus.empty() ? finished : lastStatus) << "\n";
  return endedAs(end, std::move(status),
                 Json{{"File", *file}, {"State", lastState}, {"Status", lastStatus}, {"Message", finished}});
}

Outcome runRegisters(CliRun& run) {
  const CliOptions& o = run.options;
  Json offsets = Json::array();
  for (const std::string& text : o.subcommand == "write" ? std::vector{o.offset} : o.offsets) {
    offsets.push_back(int64_t(*number(text, 16)));
  }
  Json request{{"Offsets", offsets}};
  if (o.subcommand == "write") {
    request["Action"] = "write-register";
    request["Value"] = int64_t(*number(o.value, 32));
  } else {
    request["Action"] = "read-registers";
  }
  return registerTask(run, request, [&](const Json& result) {
    if (o.subcommand == "write") {
      run.output.out() << result.value("Message", "") << "\n";
      return;
    }
    for (const Json& r : result.value("Registers", Json::array())) {
      run.output.out() << hexOffset(r.value("Offset", 0)) << "  " << formatMessage("0x%08X", r.value("Value", int64_t(0)))
                       << "\n";
    }
  });
}

Outcome runFields(CliRun& run) {
  const CliOptions& o = run.options;
  auto table = run.session.call("SerialRegisterFields");
  if (!table) return Outcome{.status = fail(table.error())};
  if (o.subcommand == "list") {
    if (!run.output.json()) {
      for (const Json& f : *table) {
        std::string flags = f.value("ReadOnly", false) ? " 只读" : "";
        if (f.value("Protected", false)) flags += " 受保护";
        run.output.out() << formatMessage("%-24s %-10s %-24s %-8s %s+%d%s\n", f.value("ID", ""), f.value("Group", ""),
                                          f.value("Name", ""), f.value("Format", ""), hexOffset(f.value("Offset", 0)),
                                          f.value("Width", 0), flags);
      }
    }
    return Outcome{.result = *table};
  }

  Json request;
  if (o.subcommand == "write") {
    request["Action"] = "write-register-fields";
    Json edits = Json::array();
    for (const std::string& edit : o.fieldArgs) {
      const size_t eq = edit.find('=');
      edits.push_back(Json{{"ID", edit.substr(0, eq)}, {"Value", edit.substr(eq + 1)}});
    }
    request["FieldEdits"] = edits;
  } else {
    request["Action"] = "read-register-fields";
    request["FieldGroup"] = o.fieldGroup;
    request["FieldIDs"] = o.fieldArgs;
  }
  return registerTask(run, request, [&](const Json& result) {
    if (const std::string message = result.value("Message", ""); !message.empty()) run.output.out() << message << "\n";
    const Json values = result.value("FieldValues", Json::object());
    if (!values.is_object()) return;
    // In the table's order, with the fields' names.
    for (const Json& f : *table) {
      const std::string id = f.value("ID", "");
      if (!values.contains(id)) continue;
      run.output.out() << formatMessage("%-24s %-24s %s\n", id, f.value("Name", ""), values[id].get<std::string>());
    }
  });
}
