// The page's methods of the RCU logs: the read-out (RCURead), the history folder and its
// choice, the session table (RCUDropSession, RCUClearRecords), the hexadecimal view, export,
// import and the history files. The sessions and the history live for the whole run; loading
// and exporting run on the page's call thread.
#include <filesystem>
#include <string>
#include <utility>

#include "app/app.h"
#include "app/settings.h"
#include "base/time_format.h"
#include "platform/files.h"
#include "rculog/history.h"
#include "rculog/log_read.h"
#include "rculog/session_export.h"
#include "rculog/session_table.h"
#include "rcunet/rcu_service.h"

// The session table and the history of the run.
struct RCULogs {
  // Takes over a history that is already set up; the session table starts empty.
  explicit RCULogs(RCUHistory h) : history(std::move(h)) {}
  RCUSessions sessions;
  RCUHistory history;
};

namespace {

constexpr char kUnknownFormat[] = "未知导出格式";
constexpr char kRecordsOnly[] = "此会话只有解析记录，请导出 CSV 或 JSON";

// Loads a chosen file into a new registered session; null when the dialog was cancelled.
Result<Json> importFile(Dialogs& dialogs, RCUSessions& sessions) {
  // Cancelling is told apart from failing: a cancelled dialog gives an empty path and so a null
  // result, while a dialog or load error is returned as such. The session is registered before it
  // is returned, so its ID can be used at once.
  auto path = dialogs.openFile(FileDialogOptions{
      .title = "导入 RCU 日志",
      .filters = {{"RCU 日志", "*.dat;*.bin;*.json"}},
  });
  if (!path) return fail(path.error());
  if (path->empty()) return Json();
  auto session = loadRCUFile(*path);
  if (!session) return fail(session.error());
  sessions.add(*session);
  return Json(*session);
}

// The session and the format are checked before the dialog opens, so a bad request never asks the
// user for a path. A cancelled dialog counts as success, with nothing written.
Status exportSession(Dialogs& dialogs, const RCUSessions& sessions, const std::string& id, const std::string& format) {
  auto session = sessions.find(id);
  if (!session) return fail(session.error());
  if (format != "dat" && format != "csv" && format != "json") return fail(kUnknownFormat);
  std::string upper = format;
  // Plain arithmetic is enough because the check above leaves just three lower-case names: for
  // "csv", 'c' is 99 - 97 + 65 = 67, which is 'C'.
  for (char& c : upper) c = char(c - 'a' + 'A');
  auto path = dialogs.saveFile(FileDialogOptions{
      .title = "导出 RCU 数据",
      .defaultFilename = "rcu-" + id + "." + format,
      .filters = {{upper, "*." + format}},
  });
  if (!path) return fail(path.error());
  if (path->empty()) return ok();
  if (format == "dat") {
    // A session loaded from a JSON export has records but no raw bytes. It is refused before the
    // write, so no empty file is created.
    if (session->Raw->empty()) return fail(kRecordsOnly);
    auto written = writeRCURaw(*path, *session);
    if (!written) return fail(written.error());
    return ok();
  }
  if (format == "json") return writeFile(*path, recordsJson(*session->Records));
  return writeRecordsCsv(*path, *session->Records);
}

Status exportCommunication(Dialogs& dialogs, const std::string& text) {
  auto path = dialogs.saveFile(FileDialogOptions{
      .title = "导出网络通信日志",
      .defaultFilename = "network-" + fileStamp() + ".txt",
      .filters = {{"文本日志", "*.txt"}},
  });
  if (!path) return fail(path.error());
  if (path->empty()) return ok();
  // The byte order mark goes in front of the text, which lets Windows editors recognise it as
  // UTF-8.
  return writeFile(*path, kUtf8Bom + text);
}

// A loaded session, registered, for the page.
Result<RCUSession> registered(Result<RCUSession> session, RCUSessions& sessions) {
  // A failed load passes through unchanged and registers nothing.
  if (session) sessions.add(*session);
  return session;
}

}  // namespace

// Reads through rcuLogs_, so it must not be called before bindLogMethods has created it.
std::filesystem::path App::historyFolder() const { return rcuLogs_->history.folder(); }

void App::bindLogMethods() {
  const std::filesystem::path dir(dir_);
  rcuLogs_ = std::make_shared<RCULogs>(RCUHistory(dir / kSettingsFile, dir / "rcu-logs"));
  // The bound methods keep this plain reference and not the shared pointer. The object must
  // therefore stay in place as long as the methods can be called or a read that was started here
  // still runs.
  RCULogs& logs = *rcuLogs_;

  methods_.bind("RCURead", [this, &logs](RCUReadOptions options) {
    return startRcuTaskAwake("正在读取 RCU 主机日志", [&] {
      // The read gets the session table and a save function, so it depends on the history through
      // that one call alone. What returns here is the start of the task; the page learns the
      // result from events.
      return startRCURead(*rcu_, logs.sessions, [&logs](RCUSession& s) { return logs.history.save(s); }, options);
    });
  });
  methods_.bind("RCUDirectory", [&logs] { return logs.history.folder().string(); });
  // Opens the dialog at the current folder and hands the choice back to the page; the history
  // itself is not changed here.
  methods_.bind("RCUChooseDirectory", [this, &logs] {
    return dialogs().chooseFolder(FileDialogOptions{
        .title = "选择 RCU 历史日志目录",
        .defaultDirectory = logs.history.folder().string(),
    });
  });
  methods_.bind("RCUDropSession", [&logs](std::string id) { return logs.sessions.drop(id); });
  methods_.bind("RCUClearRecords", [&logs](std::string id) { return logs.sessions.clearRecords(id); });
  methods_.bind("RCURaw", [&logs](std::string id, int64_t offset, int64_t length) -> Result<std::string> {
    auto session = logs.sessions.find(id);
    if (!session) return fail(session.error());
    // The range is left to hexView, whose error reaches the page as it is.
    return hexView(*session, offset, length);
  });
  methods_.bind("RCUExport", [this, &logs](std::string id, std::string format) {
    return exportSession(dialogs(), logs.sessions, id, format);
  });
  methods_.bind("RCUImport", [this, &logs] { return importFile(dialogs(), logs.sessions); });
  methods_.bind("RCUExportCommunication", [this](std::string text) { return exportCommunication(dialogs(), text); });
  methods_.bind("RCUHistory", [&logs] { return logs.history.list(); });
  methods_.bind("RCULoadHistory", [&logs](std::string path) {
    // Loading goes through the history and not straight to the file, so a path from the page is
    // accepted only if the history knows it.
    return registered(logs.history.loadListed(path), logs.sessions);
  });
  methods_.bind("RCUHistoryAll", [&logs](std::string mac) {
    return registered(logs.history.loadAll(mac), logs.sessions);
  });
}
