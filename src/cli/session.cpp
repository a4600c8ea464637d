/*
 * Joins the App's events and the user's interrupts into one stream that a command reads with
 * next(). emitEvent() queues events under mu_ and wakes the reader, and an interrupt wakes it too.
 * The App is started in the constructor and shut down in the destructor.
 */
#include "cli/session.h"

#include <utility>

CliSession::CliSession(const std::string& programDir, Interrupt& interrupt)
    : interrupt_(interrupt), app_(programDir) {
  app_.removeStaleTemporaries();
  app_.openJournal();
  app_.startup(this);
  interrupt_.onRaise([this] {
    // Holding mu_ keeps this wake-up from falling between next()'s checks and its wait.
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
}

CliSession::~CliSession() {
  app_.shutdown();
  app_.closeJournal();
  interrupt_.onRaise(nullptr);
}

Result<Json> CliSession::call(std::string_view method, Json args) { return app_.methods().call(method, args); }

void CliSession::emitEvent(std::string_view name, const Json& args) {
  {
    std::lock_guard lock(mu_);
    events_.push_back(Event{std::string(name), args});
  }
  cv_.notify_all();
}

CliSession::Wake CliSession::next(Event& out, std::optional<Clock::time_point> deadline) {
  std::unique_lock lock(mu_);
  for (;;) {
    // Interrupts go ahead of queued events and are counted one by one, so two quick ones give two
    // wakes.
    if (interrupt_.count() > interruptsSeen_) {
      ++interruptsSeen_;
      return Wake::Interrupt;
    }
    if (!events_.empty()) {
      out = std::move(events_.front());
      events_.pop_front();
      return Wake::Event;
    }
    if (!deadline) {
      cv_.wait(lock);
    } else if (cv_.wait_until(lock, *deadline) == std::cv_status::timeout) {
      // Something may have arrived just as the time ran out; it is delivered before the deadline
      // is reported.
      if (interrupt_.count() > interruptsSeen_ || !events_.empty()) continue;
      return Wake::Deadline;
    }
  }
}
