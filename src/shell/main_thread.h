// Hands work to GTK's main thread: GTK, GDK and WebKit objects may only be touched there,
// while the page's calls run on threads of their own.
//
// Thread rules: post() and run() from any thread; close() on the main thread only, once its
// main loop has ended.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

class MainThread {
 public:
  // The calling thread becomes the main thread.
  MainThread() : id_(std::this_thread::get_id()) {}

  bool isMainThread() const { return std::this_thread::get_id() == id_; }

  // Queues `fn` to run on the main thread. Returns false, dropping `fn`, once close() has
  // begun; everything queued before then runs, during the loop or in close().
  bool post(std::function<void()> fn);

  // Runs `fn` on the main thread and waits until it has returned (directly when called on the
  // main thread). False when refused, as post().
  bool run(const std::function<void()>& fn);

  // Refuses new work and runs what is still queued.
  void close();

 private:
  static int dispatch(void* job);

  const std::thread::id id_;
  std::mutex mu_;
  bool closed_ = false;  // guarded by mu_
  size_t queued_ = 0;    // guarded by mu_: posted jobs that have not run yet
};
