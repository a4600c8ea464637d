/*
 * Keeps one backup record of an adapter's original settings and compares it with the adapter as
 * read now to report a status or carry out a restore. Status and restore take the same path:
 * prepare the folder, take the lock file, load the backup, read the adapter. A missing backup
 * means nothing is being managed, so the lock is given back; a backup that exists, readable or
 * not, keeps it held. The adapter is reached through run_ alone, and only the "set" action asks
 * for elevation.
 */
#include "directnet/direct_manager.h"

#include "directnet/netadm_runner.h"

namespace {

constexpr char kBackupFile[] = "backup.json";
constexpr char kLockFile[] = "owner.lock";

// The nested snapshots are dumped and parsed again to turn Json into OrderedJson, which keeps
// members in the order they are inserted. An absent Applied is written as null, which load() reads
// back as absent.
OrderedJson backupJson(const DirectBackup& b) {
  OrderedJson j;
  j["Version"] = b.Version;
  j["Original"] = OrderedJson::parse(Json(b.Original).dump());
  j["Applied"] = b.Applied ? OrderedJson::parse(Json(*b.Applied).dump()) : OrderedJson(nullptr);
  j["Phase"] = b.Phase;
  return j;
}

}  // namespace

DirectManager::DirectManager(DirectRun run, std::filesystem::path configRoot)
    : run_(run ? std::move(run) : netAdmRunner({.helper = defaultNetAdmPath()})), configRoot_(std::move(configRoot)) {}

Status DirectManager::initLocked() {
  if (dir_.empty()) {
    if (configRoot_.empty()) {
      auto root = userConfigDir();
      if (!root) return fail(root.error());
      configRoot_ = *root;
    }
    dir_ = configRoot_ / "VXA_RCU_Assistant" / "direct-network";
  }
  return makeDirs(dir_, 0700);
}

Status DirectManager::acquire() {
  if (lock_) return ok();
  auto locked = FileLock::tryLock(dir_ / kLockFile, 0, 1, 0600);
  if (!locked) return fail(wrapf(locked.error(), kDirectBusy, locked.error()));
  lock_ = std::move(*locked);
  return ok();
}

// The session ends with the lock, so a backup found after a later acquire() is reported as one to
// recover.
void DirectManager::release() {
  lock_.reset();
  session_ = false;
}

Result<DirectBackup> DirectManager::load() {
  auto text = readFile(dir_ / kBackupFile);
  if (!text) return fail(text.error());
  auto parsed = parseJson(*text);
  if (!parsed) return fail(wrapf(parsed.error(), kDirectBackupCorrupt, parsed.error()));
  DirectBackup backup;
  // The struct's default of 1 would pass the version check below, so it is cleared first: the
  // number has to come from the file.
  backup.Version = 0;
  try {
    // Thrown by hand so that a top-level array or number ends in the same catch as a member of the
    // wrong type.
    if (!parsed->is_object()) throw Json::type_error::create(302, "backup is no JSON object", nullptr);
    readMember(*parsed, "Version", backup.Version);
    readMember(*parsed, "Original", backup.Original);
    readMember(*parsed, "Phase", backup.Phase);
    if (const Json* applied = findMember(*parsed, "Applied"); applied != nullptr && !applied->is_null()) {
      backup.Applied = applied->get<DirectSnapshot>();
    }
  } catch (const Json::exception& e) {
    return fail(errorf(kDirectBackupCorrupt, e.what()));
  }
  if (backup.Version != 1 || backup.Original.AdapterID.empty()) return fail(kDirectBackupInvalid);
  return backup;
}

Status DirectManager::save(const DirectBackup& backup) {
  return replaceFile(dir_ / kBackupFile, toJsonIndented(backupJson(backup)), "backup-", 0600);
}

Status DirectManager::remove() { return removeFile(dir_ / kBackupFile); }

Result<DirectSnapshot> DirectManager::snapshot(const std::string& adapterID) {
  return runDirect<DirectSnapshot>(run_, "snapshot", Json{{"ID", adapterID}}, false);
}

// Apart from a folder failure, problems are put into the status itself: a held lock sets Busy, an
// unreadable backup sets Recovery, and a failed adapter read leaves Active set with the error as
// Message.
Result<DirectStatus> DirectManager::statusLocked() {
  if (Status ready = initLocked(); !ready) return fail(ready.error());
  DirectStatus status;
  if (Status acquired = acquire(); !acquired) {
    status.Busy = true;
    status.Message = acquired.error().message();
    return status;
  }
  auto backup = load();
  if (!backup) {
    if (backup.error().is(ErrorCode::NotFound)) {
      release();
      return DirectStatus{};
    }
    status.Recovery = true;
    status.Message = backup.error().message();
    return status;
  }
  status.Active = true;
  status.Recovery = !session_;
  status.Original = backup->Original;
  auto current = snapshot(backup->Original.AdapterID);
  if (!current) {
    status.Message = current.error().message();
    return status;
  }
  status.Current = *current;
  // A backup saved before anything was applied has no Applied; the adapter is then compared with
  // Original.
  status.Changed = !directEquivalent(backup->Applied ? *backup->Applied : backup->Original, *current);
  return status;
}

Status DirectManager::restoreLocked(bool force) {
  if (Status ready = initLocked(); !ready) return ready;
  if (Status acquired = acquire(); !acquired) return acquired;
  auto backup = load();
  if (!backup) {
    if (!backup.error().is(ErrorCode::NotFound)) return fail(backup.error());
    release();
    return ok();
  }
  auto current = snapshot(backup->Original.AdapterID);
  if (!current) return fail(current.error());
  if (directEquivalent(*current, backup->Original)) {
    // Already as it was (reset by hand, or a restore whose verification was interrupted).
    Status removed = remove();
    if (removed) release();
    return removed;
  }
  // Without force, a backup that has no Applied is refused too, since nothing shows that the
  // present settings came from this tool.
  if (!force && !(backup->Applied && directEquivalent(*backup->Applied, *current))) {
    return fail(kDirectChangedSinceApply);
  }
  backup->Phase = "restoring";
  // Saved before the write, so that if the "set" fails and leaves the adapter alone, a retry
  // without force still finds Applied equal to the current settings.
  backup->Applied = *current;
  if (Status saved = save(*backup); !saved) return saved;
  auto restored = runDirect<DirectSnapshot>(run_, "set", Json{{"Snapshot", backup->Original}}, true);
  if (!restored) return fail(restored.error());
  if (!directEquivalent(*restored, backup->Original)) return fail(kDirectRestoreUnverified);
  // The backup goes before the lock; the other way round, another instance could take the lock and
  // find a backup that is already done with.
  if (Status removed = remove(); !removed) return removed;
  release();
  return ok();
}
