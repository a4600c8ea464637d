/*
 * Checks a requested direct connection, writes it to the adapter and can put the old settings
 * back. Apply runs in a fixed order: check the input, take the manager's mu, take the links'
 * locks, save a backup, write, compare what was read back, then save the backup again with that
 * result. A failure after the first save leads to a forced restore from the backup. Status,
 * preview and restore hand the work to the manager under its mu, while the adapter list goes
 * straight to the runner.
 */
#include "directnet/direct_network.h"

#include <algorithm>
#include <bit>
#include <cctype>

#include "platform/ipv4.h"

namespace {

// Accepts hexadecimal groups of 8-4-4-4-12 digits in either letter case, 36 characters in all.
// Braces, a short last group or trailing text fail.
bool isGuidText(std::string_view id) {
  constexpr size_t kGroups[] = {8, 4, 4, 4, 12};
  size_t at = 0;
  for (size_t g = 0; g < std::size(kGroups); ++g) {
    if (g > 0) {
      if (at >= id.size() || id[at] != '-') return false;
      ++at;
    }
    for (size_t i = 0; i < kGroups[g]; ++i, ++at) {
      if (at >= id.size() || !std::isxdigit(static_cast<unsigned char>(id[at]))) return false;
    }
  }
  return at == id.size();
}

// A usable host address in the subnet of `mask`.
bool isHostAddress(uint32_t ip, uint32_t mask) {
  const bool unusable = ip == 0 || (ip >> 24) == 127 || (ip >> 28) == 0xE || ip == 0xFFFFFFFF ||
                        (ip >> 16) == 0xA9FE;
  const uint32_t host = ip & ~mask;
  return !unusable && host != 0 && host != ~mask;
}

}  // namespace

// The checks run from adapter to subnet and the first failure is returned, so the caller sees one
// error even when several fields are wrong.
Result<int> directPrefix(const DirectConfig& config) {
  if (!isGuidText(config.AdapterID)) return fail(kDirectBadAdapter);
  // Only the dotted form: the IPv4-mapped form that Ipv4Address also reads is no mask or host.
  auto dotted = [](const std::string& text) {
    return text.find(':') == std::string::npos ? Ipv4Address::parse(text) : std::nullopt;
  };
  auto pc = dotted(config.PCIP);
  auto target = dotted(config.TargetIP);
  auto mask = dotted(config.Mask);
  if (!pc || !target || !mask) return fail(kDirectBadIPv4);
  const uint32_t m = mask->value();
  const int prefix = std::countl_one(m);
  if (prefix < 32 && (m << prefix) != 0) return fail(kDirectBadMask);
  // At 31 the one host bit could only spell the network or the broadcast address, and at 32 there
  // is none.
  if (prefix < 1 || prefix > 30) return fail(kDirectBadMask);
  if (!isHostAddress(pc->value(), m) || !isHostAddress(target->value(), m)) return fail(kDirectBadHost);
  if (pc->value() == target->value() || (pc->value() & m) != (target->value() & m)) return fail(kDirectBadSubnet);
  return prefix;
}

DirectSnapshot directConfiguration(const DirectConfig& config, int prefix, const DirectSnapshot& before) {
  DirectSnapshot s;
  s.AdapterID = before.AdapterID;
  s.Name = before.Name;
  s.DHCP = false;
  s.DNSAuto = true;
  s.Addresses = {{.Address = config.PCIP, .Prefix = prefix, .SkipAsSource = false, .Persistent = !before.ActiveOnly}};
  s.ActiveOnly = before.ActiveOnly;
  return s;
}

DirectNetwork::DirectNetwork(DirectManager& manager, HoldLinks holdLinks)
    : manager_(manager), holdLinks_(std::move(holdLinks)) {}

Result<DirectStatus> DirectNetwork::status() {
  std::lock_guard lock(manager_.mu());
  return manager_.statusLocked();
}

Result<std::vector<DirectAdapter>> DirectNetwork::adapters() {
  // Without the manager's lock: the list must come even while an apply waits for consent.
  return runDirect<std::vector<DirectAdapter>>(manager_.run(), "adapters", nullptr, false);
}

Result<DirectSnapshot> DirectNetwork::preview(const std::string& adapterID) {
  std::lock_guard lock(manager_.mu());
  if (Status ready = manager_.initLocked(); !ready) return fail(ready.error());
  return manager_.snapshot(adapterID);
}

Status DirectNetwork::apply(const DirectConfig& config) {
  auto prefix = directPrefix(config);
  if (!prefix) return fail(prefix.error());
  std::lock_guard lock(manager_.mu());
  // Declared after the mu guard and kept until applyLocked() returns, so the links stay blocked
  // through a roll-back as well.
  std::unique_ptr<DirectLinksHold> links = holdLinks_();
  if (links->shuttingDown()) return fail(kShuttingDown);
  if (Status idle = links->idle(); !idle) return idle;
  return applyLocked(config, *prefix);
}

Status DirectNetwork::applyLocked(const DirectConfig& config, int prefix) {
  if (Status ready = manager_.initLocked(); !ready) return ready;
  if (Status acquired = manager_.acquire(); !acquired) return acquired;
  // An existing backup holds the true original settings. Saving a new one over it would record the
  // direct configuration as the original.
  if (auto existing = manager_.load(); existing) {
    return fail(kDirectBackupExists);
  } else if (!existing.error().is(ErrorCode::NotFound)) {
    return fail(existing.error());
  }
  // The adapter's own ID text from here on, whatever letter case the page sent.
  std::string id = config.AdapterID;
  // The parameter is unsigned char because tolower() is undefined for negative char values.
  std::ranges::transform(id, id.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  auto before = manager_.snapshot(id);
  if (!before) {
    manager_.release();
    return fail(before.error());
  }
  DirectBackup backup{.Version = 1, .Original = *before, .Applied = std::nullopt, .Phase = "prepared"};
  if (Status saved = manager_.save(backup); !saved) {
    manager_.release();
    return fail(wrapf(saved.error(), kDirectBackupFailed, saved.error()));
  }
  // Set before the write, so that if both the write and the roll-back fail, restoreAtExit() still
  // tries to restore.
  manager_.setSession(true);

  const DirectSnapshot target = directConfiguration(config, prefix, *before);
  // Gathers the failures of the write, the comparison and the second save into one result, so that
  // they share the roll-back below.
  Status applied = [&]() -> Status {
    auto readBack = runDirect<DirectSnapshot>(manager_.run(), "set", Json{{"Snapshot", target}}, true);
    if (!readBack) return fail(readBack.error());
    if (!directEquivalent(*readBack, target)) return fail(kDirectReadBackDiffers);
    backup.Applied = *readBack;
    backup.Phase = "active";
    return manager_.save(backup);
  }();
  if (applied) return ok();
  // Forced, because Applied may still be missing from the saved backup or the adapter may be half
  // changed, and the unforced comparison would refuse both.
  if (Status restored = manager_.restoreLocked(true); !restored) {
    return fail(errorf(kDirectApplyRollbackFailed, applied.error(), restored.error()));
  }
  return fail(wrapf(applied.error(), kDirectApplyRolledBack, applied.error()));
}

Status DirectNetwork::restore(bool force) {
  std::lock_guard lock(manager_.mu());
  std::unique_ptr<DirectLinksHold> links = holdLinks_();
  if (Status idle = links->idle(); !idle) return idle;
  return manager_.restoreLocked(force);
}

bool DirectNetwork::session() {
  std::lock_guard lock(manager_.mu());
  return manager_.session();
}

// Not forced, so settings changed by hand since the apply are left alone. If the restore fails,
// the backup stays on disk for a later run, though the lock is released.
Status DirectNetwork::restoreAtExit() {
  std::lock_guard lock(manager_.mu());
  Status restored = ok();
  if (manager_.session()) restored = manager_.restoreLocked(false);
  manager_.release();
  return restored;
}
