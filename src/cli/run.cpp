/*
 * Follows a task by handling events, interrupts and deadlines from the session one at a time. The
 * first interrupt or the time limit asks the task to stop, after which the loop keeps reading
 * events until the last one arrives or the grace period runs out.
 */
#include "cli/run.h"

FollowEnd follow(CliRun& run, const FollowOptions& options) {
  using Clock = CliSession::Clock;
  std::optional<FollowEnd> stopping;  // why stop() was called
  std::optional<Clock::time_point> grace;
  auto stop = [&](FollowEnd why) {
    stopping = why;
    grace = Clock::now() + kStopGrace;
    options.stop();
  };
  for (;;) {
    // Once a stop was requested, the grace period replaces the command's own limit.
    std::optional<Clock::time_point> deadline = stopping ? grace : options.deadline;
    CliSession::Event event;
    switch (run.session.next(event, deadline)) {
      case CliSession::Wake::Event:
        run.output.event(event);
        if (options.onEvent(event)) return stopping.value_or(FollowEnd::Ended);
        break;
      case CliSession::Wake::Interrupt:
        // An interrupt after the time limit's stop is still a first one: it asks again, renews the
        // grace period and changes the result to Stopped.
        if (stopping == FollowEnd::Stopped) return FollowEnd::Abandoned;
        run.output.note("正在停止（再按一次 Ctrl-C 不再等待）…");
        stop(FollowEnd::Stopped);
        break;
      case CliSession::Wake::Deadline:
        if (stopping) return FollowEnd::Abandoned;
        stop(FollowEnd::TimeUp);
        break;
    }
  }
}

Error abandonedError() { return Error("任务未能及时停止，程序退出时结束它"); }
