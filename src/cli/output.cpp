/*
 * Turns App events, notes and a command's outcome into either JSON lines on standard output or
 * readable text on error output. Both kinds of text line go through the meter, which keeps them
 * from breaking into a bar it has drawn. finish() comes last, because it ends the bar and gives
 * the exit status.
 */
#include "cli/output.h"

Output::Output(CliStreams streams, bool json, bool verbose)
    : streams_(streams),
      json_(json),
      verbose_(verbose),
      meter_(streams.err, streams.errTerminal && !json) {}

void Output::event(const CliSession::Event& event) {
  if (json_) {
    streams_.out << toJson(Json{{"event", event.name}, {"args", event.args}}) << "\n" << std::flush;
    return;
  }
  if (event.name != "log" && event.name != "rcu-log") return;
  const Json& line = event.args.at(0);
  const std::string kind = line.value("Kind", "");
  // The text of "info" lines is printed without its kind; "error" and the verbose kinds name
  // theirs.
  if (!verbose_ && kind != "info" && kind != "error") return;
  std::string text = line.value("Time", "") + " ";
  if (kind != "info") text += kind + " ";
  meter_.note(text + line.value("Text", ""));
}

void Output::note(const std::string& text) {
  if (!json_) meter_.note(text);
}

int Output::finish(const Outcome& outcome) {
  // Ending the bar first lets an error message start on a line of its own.
  meter_.end();
  const bool succeeded = outcome.status && !outcome.stopped;
  if (json_) {
    Json doc{{"ok", succeeded}, {"stopped", outcome.stopped}, {"result", outcome.result}};
    doc["error"] = outcome.status ? std::string() : outcome.status.error().message();
    streams_.out << toJson(doc) << "\n" << std::flush;
  } else if (!outcome.status) {
    streams_.err << "rcu-assistant: " << outcome.status.error().message() << "\n";
  } else if (outcome.stopped) {
    streams_.err << "rcu-assistant: 任务已停止\n";
  }
  streams_.out.flush();
  streams_.err.flush();
  return succeeded ? kExitOk : kExitFailed;
}
