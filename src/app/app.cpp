#include "app/app.h"

#include <chrono>
#include <filesystem>
#include <utility>

#include "app/settings.h"
#include "base/time_format.h"
#include "directnet/direct_network.h"  // for direct_'s and directNetwork_'s destruction
#include "platform/files.h"
#include "rculog/history.h"
#include "rcunet/rcu_service.h"  // for rcu_'s destruction

App::App(std::string programDir) : dir_(std::move(programDir)) {
  bindCoreMethods();
  bindLinkMethods();
  bindBurnMethods();
  bindRcuMethods();
  bindLogMethods();
  bindUpgradeMethods();
  bindDirectMethods();
  bindRegisterMethods();  // after bindRcuMethods: uses its service
  bindSerialHostMethods();
  bindStateMethods();
}

App::~App() {
  shutdown();
  closeJournal();
}

void App::openJournal() {
  auto journal = SessionLog::open(std::filesystem::path(dir_) / "logs");
  if (!journal) {
    journalOpenError_ = journal.error().message();
    return;
  }
  journal_ = std::move(*journal);
  journalOpenError_.clear();
}

void App::TestUseJournal(std::unique_ptr<SessionLog> journal) {
  journal_ = std::move(journal);
  journalOpenError_.clear();
}

void App::removeStaleTemporaries() {
  // A save takes well under a second; a temporary file this old was left by one that died.
  constexpr std::chrono::minutes kStaleAfter{10};
  removeStaleTempFiles(dir_, kSettingsTempPrefix, kStaleAfter);
  removeStaleTempFiles(historyFolder(), kHistoryTempPrefix, kStaleAfter);
}

void App::startup(ShellContext* ctx) {
  ctx_.store(ctx);
  if (journal_) {
    // The writer's failure goes straight to the page: the journal cannot take it until the disk
    // takes writes again.
    journal_->setErrorHandler([this](const Error& error) {
      event("log", Json::array({logLine("error", "自动日志保存失败：" + error.message())}));
    });
  }
}

bool App::beforeClose() { return beforeCloseDirect(); }

void App::closeJournal() {
  if (journal_) (void)journal_->close();
}

void App::setEmit(EmitFunction emit) { emit_ = std::move(emit); }

Dialogs& App::dialogs() {
  ShellContext* ctx = ctx_.load();
  if (ctx != nullptr) return *ctx;
  return noDialogs_;
}

void App::event(std::string_view name, Json args) {
  if (name == "rcu-finished") releaseRcuTaskAwake();
  if (emit_) {
    emit_(name, args);
    return;
  }
  if (ShellContext* ctx = ctx_.load()) ctx->emitEvent(name, args);
}

void App::eventText(std::string_view name, std::string args) {
  if (emit_) {
    emit_(name, Json::parse(args));
    return;
  }
  if (ShellContext* ctx = ctx_.load()) ctx->emitEventText(name, args);
}

void App::eventStream(std::string_view name, std::shared_ptr<const EventTextSource> args) {
  if (emit_) {
    emit_(name, Json::parse(readAll(*args)));
    return;
  }
  if (ShellContext* ctx = ctx_.load()) ctx->emitEventStream(name, std::move(args));
}

void App::log(std::string_view kind, std::string_view text) {
  if (journal_) {
    // A write error reaches the page through the journal's error handler, once per failure; a
    // record refused for it is not announced a second time in other words.
    if (Status recorded = journal_->record(kind, text); !recorded && recorded.error().is(ErrorCode::QueueFull)) {
      std::call_once(journalErrorOnce_, [&] {
        event("log", Json::array({logLine("error", "完整会话日志写入失败：" + recorded.error().message())}));
      });
    }
  }
  event("log", Json::array({logLine(kind, text)}));
}

Json App::logLine(std::string_view kind, std::string_view text) {
  return Json{{"Kind", kind}, {"Text", text}, {"Time", clockText()}};
}
