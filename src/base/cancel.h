// The error of work that ended because its stop token was requested (the "cancellation
// error" that tasks return and callers wrap), recognised with isCancelled(); and the refusal of
// new work once the program has begun to exit.
#pragma once

#include <stop_token>
#include <string_view>

#include "base/error.h"

inline constexpr std::string_view kCancelledText = "操作已取消";
// The refusal of a call or of new work while the program exits.
inline constexpr char kShuttingDown[] = "程序正在退出";

inline Error cancelledError() { return Error(ErrorCode::Cancelled, std::string(kCancelledText)); }

// True when `e` is, or wraps, the cancellation error.
inline bool isCancelled(const Error& e) { return e.is(ErrorCode::Cancelled); }

// The cancellation error when `stop` was requested, else success.
inline Status checkStop(const std::stop_token& stop) {
  if (stop.stop_requested()) return fail(cancelledError());
  return ok();
}
