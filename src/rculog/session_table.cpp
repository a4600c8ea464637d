/*
 * Keeps sessions by ID under one mutex and shields the one being read. Between beginCollecting and
 * finishCollecting, find, drop and clearRecords refuse its ID, so the table gives out no copy
 * whose shared lists are still being filled. finishCollecting stores the final state and lifts the
 * refusal.
 */
#include "rculog/session_table.h"

// Does not lock, so the caller must hold mu_. An empty collectingID_ means that no read is
// running.
bool RCUSessions::collecting(const std::string& id) const { return !collectingID_.empty() && id == collectingID_; }

void RCUSessions::beginCollecting(const RCUSession& session) {
  std::lock_guard lock(mu_);
  sessions_.insert_or_assign(session.ID, session);
  collectingID_ = session.ID;
}

void RCUSessions::finishCollecting(const RCUSession& session) {
  std::lock_guard lock(mu_);
  sessions_.insert_or_assign(session.ID, session);
  collectingID_.clear();
}

void RCUSessions::add(const RCUSession& session) {
  std::lock_guard lock(mu_);
  sessions_.insert_or_assign(session.ID, session);
}

Result<RCUSession> RCUSessions::find(const std::string& id) const {
  std::lock_guard lock(mu_);
  if (collecting(id)) return fail(kSessionBeingRead);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return fail(kSessionNotFound);
  return it->second;
}

Status RCUSessions::drop(const std::string& id) {
  std::lock_guard lock(mu_);
  if (collecting(id)) return fail(kEndTaskFirst);
  sessions_.erase(id);
  return ok();
}

Status RCUSessions::clearRecords(const std::string& id) {
  std::lock_guard lock(mu_);
  if (collecting(id)) return fail(kEndTaskFirst);
  if (auto it = sessions_.find(id); it != sessions_.end()) {
    // Puts a new list in place instead of emptying the shared one, so copies handed out earlier
    // keep their records.
    it->second.Records = std::make_shared<RCULogRecords>();
  }
  return ok();
}

std::string RCUSessions::collectingID() const {
  std::lock_guard lock(mu_);
  return collectingID_;
}

size_t RCUSessions::size() const {
  std::lock_guard lock(mu_);
  return sessions_.size();
}
