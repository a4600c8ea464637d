/*
 * Carries closures from other threads to the thread that runs GLib's default main context: post()
 * counts a job and queues it as an idle source, dispatch() runs, uncounts and frees it, and run()
 * adds a wait on a promise.
 */
#include "shell/main_thread.h"

#include <future>

#include <glib.h>

namespace {

struct Job {
  MainThread* owner;
  std::function<void()> fn;
};

}  // namespace

int MainThread::dispatch(void* data) {
  Job* job = static_cast<Job*>(data);
  job->fn();
  {
    std::lock_guard lock(job->owner->mu_);
    --job->owner->queued_;
  }
  delete job;
  return G_SOURCE_REMOVE;
}

bool MainThread::post(std::function<void()> fn) {
  // Held over check, count and queueing: close() cannot see zero jobs while an accepted one is
  // still on its way.
  std::lock_guard lock(mu_);
  if (closed_) return false;
  ++queued_;
  g_idle_add_full(G_PRIORITY_DEFAULT, &MainThread::dispatch, new Job{this, std::move(fn)}, nullptr);
  return true;
}

bool MainThread::run(const std::function<void()>& fn) {
  if (isMainThread()) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return false;
    }
    fn();
    return true;
  }
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  if (!post([&] {
        fn();
        done.set_value();
      })) {
    return false;
  }
  finished.wait();
  return true;
}

void MainThread::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (queued_ == 0) return;
    }
    // Our jobs are idle sources, always ready: this never waits for long.
    g_main_context_iteration(nullptr, TRUE);
  }
}
