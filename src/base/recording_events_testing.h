// An EventSink that keeps every event, for tests that check what a component told the page.
// Thread-safe: events may arrive from any thread while another reads or waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/sinks.h"

class RecordingEvents : public EventSink {
 public:
  struct Event {
    std::string name;
    Json args;
  };

  void event(std::string_view name, Json args) override {
    {
      std::lock_guard lock(mu_);
      events_.push_back(Event{std::string(name), std::move(args)});
    }
    cv_.notify_all();
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

  size_t size() const {
    std::lock_guard lock(mu_);
    return events_.size();
  }

  // The arguments of every event named `name`, in order.
  std::vector<Json> args(std::string_view name) const {
    std::vector<Json> out;
    std::lock_guard lock(mu_);
    for (const Event& e : events_) {
      if (e.name == name) out.push_back(e.args);
    }
    return out;
  }

  // The Text of every log line of `kind` sent as the event `logEvent` ("log", "rcu-log": one
  // {Kind, Text, Time} argument), in order.
  std::vector<std::string> lineTexts(std::string_view logEvent, std::string_view kind) const {
    std::vector<std::string> out;
    for (const Json& a : args(logEvent)) {
      if (a.at(0).at("Kind") == kind) out.push_back(a.at(0).at("Text").get<std::string>());
    }
    return out;
  }

  // Waits until an event named `name` whose arguments satisfy `match` has arrived (counting
  // from event number `from`); returns its arguments, or null after `timeout`.
  Json waitFor(
      std::string_view name, const std::function<bool(const Json&)>& match = [](const Json&) { return true; },
      std::chrono::milliseconds timeout = std::chrono::seconds(5), size_t from = 0) const {
    std::unique_lock lock(mu_);
    Json found;
    cv_.wait_for(lock, timeout, [&] {
      for (size_t i = from; i < events_.size(); ++i) {
        if (events_[i].name == name && match(events_[i].args)) {
          found = events_[i].args;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // Waits until `count` events named `name` whose arguments satisfy `match` have arrived;
  // false after `timeout`.
  bool waitForCount(std::string_view name, size_t count, const std::function<bool(const Json&)>& match,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      size_t seen = 0;
      for (const Event& e : events_) seen += e.name == name && match(e.args);
      return seen >= count;
    });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Event> events_;  // guarded by mu_
};
