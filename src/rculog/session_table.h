// The table of read sessions (`sessions`) and the ID of the one a read is filling
// (`collectingID`). It lives beside the RCU network service for the whole run, so sessions
// survive closing and reopening the network.
//
// Thread-safe: one lock guards the table and collectingID; it is a leaf lock (nothing else is
// called while it is held), so it may be taken under any other.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "base/error.h"
#include "rculog/read_session.h"

inline constexpr char kSessionBeingRead[] = "请等待 RCU 任务结束或停止读取";
inline constexpr char kSessionNotFound[] = "未找到日志会话";
inline constexpr char kEndTaskFirst[] = "请先结束 RCU 网络任务";

class RCUSessions {
 public:
  // A read starts: `session` joins the table and becomes the one being filled.
  void beginCollecting(const RCUSession& session);
  // The read has ended: the table takes `session` as it is now and nothing is being filled.
  void finishCollecting(const RCUSession& session);

  // Adds (or replaces) a finished session.
  void add(const RCUSession& session);

  // rcuSession: a copy of the session (sharing its lists). Errors: kSessionBeingRead for the
  // session being filled, kSessionNotFound.
  Result<RCUSession> find(const std::string& id) const;
  // RCUDropSession: removes the session; an unknown ID is no error. kEndTaskFirst for the
  // session being filled.
  Status drop(const std::string& id);
  // RCUClearRecords: the session keeps its bytes and segments and loses its records (a new
  // empty list: copies handed out keep theirs). kEndTaskFirst for the session being filled.
  Status clearRecords(const std::string& id);

  // The ID of the session being filled; empty when none.
  std::string collectingID() const;
  size_t size() const;

 private:
  // True when `id` names the session being filled. Called with mu_ held.
  bool collecting(const std::string& id) const;

  mutable std::mutex mu_;
  std::map<std::string, RCUSession> sessions_;  // guarded by mu_
  std::string collectingID_;                    // guarded by mu_
};
