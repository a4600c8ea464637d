// The seam through which the direct-network feature reads and changes an adapter: one run of
// the elevated network helper with an action ("adapters", "snapshot", "set"), an argument
// object and an elevated flag, answering the reply's data. The manager holds it as a function
// value so that tests can put a double in its place; the real runners are the Linux helper
// (netadm_runner.h) and, on Windows, PowerShell (powershell_command.h).
//
// What every runner shares lives here: the request sent to the helper and the decoding of the
// helper's reply envelope, {"OK":true,"Data":…} or {"OK":false,"Error":"…"}.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

using DirectRun = std::function<Result<Json>(std::string_view action, const Json& argument, bool elevated)>;

inline constexpr char kDirectNoAdapter[] = "所选以太网卡不存在，请重新选择；不会修改其他网卡。";
inline constexpr char kDirectRunFailed[] = "网卡操作失败（若出现 UAC 请允许管理员操作）：%s：%w";
inline constexpr char kDirectReplyInvalid[] = "网卡操作结果无效：%w";
inline constexpr char kDirectNoResult[] = "管理员操作未完成，未收到网卡配置结果";
inline constexpr char kDirectUnknownAction[] = "不支持的网卡操作";

// The request's JSON text: the members of `argument` (when it is an object) and "Action" set
// last, so that the action wins over an argument member of that name. Members sorted by name.
std::string directRequest(std::string_view action, const Json& argument);

// The reply data of a helper's output `text` (a leading UTF-8 byte-order mark is skipped).
// Errors: kDirectReplyInvalid when the text is no envelope (an empty text included), the
// envelope's Error text, or kDirectNoResult when that text is empty.
Result<Json> decodeDirectReply(std::string_view text);

// Runs `action` and decodes the reply data into T; a decoding failure is the run's error.
template <typename T>
Result<T> runDirect(const DirectRun& run, std::string_view action, const Json& argument, bool elevated) {
  Result<Json> data = run(action, argument, elevated);
  if (!data) return fail(data.error());
  try {
    return data->get<T>();
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}
