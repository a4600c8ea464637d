/*
 * Runs the direct-connection operations against a fake adapter and fake links, with a real manager
 * writing its files to a temporary folder. One table test covers the input check; the fixture
 * tests apply, restore, roll-back, recovery and exit. They judge results by three things: the
 * adapter's settings, the backup file and the number of elevated runs. Failures are provoked
 * through the fakes' switches, by editing the adapter's state directly, or by writing the backup
 * file by hand.
 */
#include "directnet/direct_network.h"

#include <gtest/gtest.h>

#include "directnet/direct_testing.h"
#include "platform/files.h"

namespace {

constexpr char kID[] = "5f0e3c2a-9d41-4b7e-a1c3-0e2f4d6b8a10";

// Has two addresses, a gateway and a static DNS server, so it differs from the direct
// configuration in several fields and a restore that loses one of them can be noticed.
DirectSnapshot original() {
  DirectSnapshot s;
  s.AdapterID = kID;
  s.Name = "以太网";
  s.Addresses = {{"192.168.1.20", 24, false, true}, {"192.168.1.21", 24, false, false}};
  s.Gateways = {{"192.168.1.1", 25, true}};
  s.DNS = {"192.168.1.1"};
  return s;
}

DirectConfig config() { return {.AdapterID = kID, .PCIP = "192.168.160.100", .Mask = "255.255.0.0", .TargetIP = "192.168.160.105"}; }

TEST(DirectPrefix, ChecksInOrder) {
  struct Case {
    DirectConfig config;
    std::string error;  // empty: accepted
    int prefix = 0;
  };
  // Starts from the valid config and changes just the named fields, so a rejected row fails
  // because of those fields.
  auto with = [](auto change) {
    DirectConfig c = config();
    change(c);
    return c;
  };
  const Case cases[] = {
      {config(), "", 16},
      {with([](DirectConfig& c) { c.AdapterID = "5F0E3C2A-9D41-4B7E-A1C3-0E2F4D6B8A10"; }), "", 16},
      {with([](DirectConfig& c) { c.Mask = "255.255.255.252"; c.PCIP = "10.0.0.1"; c.TargetIP = "10.0.0.2"; }), "", 30},
      {with([](DirectConfig& c) { c.Mask = "128.0.0.0"; c.PCIP = "10.0.0.1"; c.TargetIP = "10.0.0.2"; }), "", 1},
      {with([](DirectConfig& c) { c.AdapterID = "{5f0e3c2a-9d41-4b7e-a1c3-0e2f4d6b8a10}"; }), kDirectBadAdapter},
      {with([](DirectConfig& c) { c.AdapterID = "5f0e3c2a-9d41-4b7e-a1c3-0e2f4d6b8a1"; }), kDirectBadAdapter},
      {with([](DirectConfig& c) { c.AdapterID = "5f0e3c2a-9d41-4b7e-a1c3-0e2f4d6b8a1g"; }), kDirectBadAdapter},
      // The adapter comes first, even when everything else is wrong too.
      {with([](DirectConfig& c) { c.AdapterID = ""; c.PCIP = "x"; }), kDirectBadAdapter},
      {with([](DirectConfig& c) { c.PCIP = "192.168.160.0100"; }), kDirectBadIPv4},
      {with([](DirectConfig& c) { c.TargetIP = ""; }), kDirectBadIPv4},
      {with([](DirectConfig& c) { c.Mask = "::ffff:255.255.0.0"; }), kDirectBadIPv4},
      {with([](DirectConfig& c) { c.Mask = "255.255.255.254"; }), kDirectBadMask},
      {with([](DirectConfig& c) { c.Mask = "255.255.255.255"; }), kDirectBadMask},
      {with([](DirectConfig& c) { c.Mask = "0.0.0.0"; }), kDirectBadMask},
      {with([](DirectConfig& c) { c.Mask = "255.0.255.0"; }), kDirectBadMask},
      {with([](DirectConfig& c) { c.Mask = "255.255.255.0"; c.PCIP = "192.168.160.0"; }), kDirectBadHost},
      {with([](DirectConfig& c) { c.Mask = "255.255.255.0"; c.PCIP = "192.168.160.255"; }), kDirectBadHost},
      {with([](DirectConfig& c) { c.Mask = "255.255.255.0"; c.TargetIP = "192.168.160.255"; }), kDirectBadHost},
      {with([](DirectConfig& c) { c.PCIP = "127.0.0.5"; c.TargetIP = "127.0.0.6"; c.Mask = "255.0.0.0"; }), kDirectBadHost},
      {with([](DirectConfig& c) { c.PCIP = "169.254.3.4"; c.TargetIP = "169.254.3.5"; }), kDirectBadHost},
      {with([](DirectConfig& c) { c.PCIP = "224.0.0.5"; c.TargetIP = "224.0.0.6"; }), kDirectBadHost},
      {with([](DirectConfig& c) { c.TargetIP = "192.168.160.100"; }), kDirectBadSubnet},
      {with([](DirectConfig& c) { c.TargetIP = "192.169.160.105"; }), kDirectBadSubnet},
  };
  for (const Case& c : cases) {
    Result<int> prefix = directPrefix(c.config);
    // Labels each failure with the whole input, since the loop would otherwise not show which row
    // it came from.
    const std::string what = c.config.AdapterID + " " + c.config.PCIP + " " + c.config.Mask + " " + c.config.TargetIP;
    if (c.error.empty()) {
      // ASSERT leaves the test at once, which keeps the next line from reading a prefix that is
      // not there.
      ASSERT_TRUE(prefix) << what << ": " << prefix.error().message();
      EXPECT_EQ(*prefix, c.prefix) << what;
    } else {
      ASSERT_FALSE(prefix) << what;
      EXPECT_EQ(prefix.error().message(), c.error) << what;
    }
  }
}

// A manager, its operations and the adapter behind them, in a folder of their own.
class DirectNetworkTest : public ::testing::Test {
 protected:
  DirectNetworkTest() { adapter.current = original(); }

  // Takes mu itself, so a test must not hold that mutex when calling it: std::mutex cannot be
  // locked twice by one thread.
  Result<DirectBackup> backup() {
    std::lock_guard lock(manager.mu());
    return manager.load();
  }

  // The order of these members matters. The manager is built from the adapter and the folder, and
  // the operations from the manager and the links, so each must come after what it uses;
  // destruction then runs the other way.
  TempDir folder;
  FakeAdapter adapter;
  FakeLinks links;
  DirectManager manager{adapter.runner(), folder.path()};
  DirectNetwork direct{manager, links.hold()};
};

TEST_F(DirectNetworkTest, NoBackupGivesEmptyStatusAndLeavesTheLockFree) {
  auto status = direct.status();
  ASSERT_TRUE(status);
  // Compared as JSON text, which covers the whole status in one check instead of field by field.
  EXPECT_EQ(toJson(Json(*status)), toJson(Json(DirectStatus{})));
  std::lock_guard lock(manager.mu());
  EXPECT_FALSE(manager.holdsLock());
  // The mask drops the bits outside the permission set, leaving exactly 0700 to compare.
  EXPECT_EQ(std::filesystem::status(manager.dir()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

// Follows one full cycle and checks the adapter and the backup on both sides of the restore.
TEST_F(DirectNetworkTest, ApplyThenRestoreGivesTheOriginalBack) {
  ASSERT_TRUE(direct.apply(config()));
  EXPECT_TRUE(direct.session());
  EXPECT_EQ(adapter.current.Addresses.size(), 1u);
  EXPECT_EQ(adapter.current.Addresses[0].Address, "192.168.160.100");
  EXPECT_EQ(adapter.current.Addresses[0].Prefix, 16);
  EXPECT_TRUE(adapter.current.Gateways.empty());
  EXPECT_TRUE(adapter.current.DNSAuto);

  auto saved = backup();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->Phase, "active");
  // Original must still be what was read before the write, not the settings just applied.
  EXPECT_TRUE(directEquivalent(saved->Original, original()));
  ASSERT_TRUE(saved->Applied);

  auto status = direct.status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->Active);
  // The same manager made the backup and still has its session, so this is an active connection
  // and not a recovery.
  EXPECT_FALSE(status->Recovery);
  EXPECT_FALSE(status->Changed);

  ASSERT_TRUE(direct.restore(false));
  EXPECT_TRUE(directEquivalent(adapter.current, original()));
  EXPECT_FALSE(direct.session());
  EXPECT_TRUE(backup().error().is(ErrorCode::NotFound));
}

TEST_F(DirectNetworkTest, RefusesWhileLinksAreOpenOrAtExitBeforeTouchingAnything) {
  struct Case {
    void (*open)(FakeLinks&);
    const char* error;
  };
  const Case cases[] = {
      {[](FakeLinks& l) { l.shuttingDown = true; }, kShuttingDown},
      {[](FakeLinks& l) { l.udpLink = true; }, kDirectUdpLinkOpen},
      {[](FakeLinks& l) { l.network = true; }, kDirectNetworkOpen},
  };
  for (const Case& c : cases) {
    // Reset in place, because the operations under test were built with a hold taken from this
    // very object.
    links = FakeLinks{};
    c.open(links);
    Status applied = direct.apply(config());
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message(), c.error);
    // No elevated run means that the refusal came before any write to the adapter.
    EXPECT_EQ(adapter.elevatedRuns, 0);
    EXPECT_TRUE(backup().error().is(ErrorCode::NotFound));
  }
  // Restore checks the links but not the exit.
  links = FakeLinks{.shuttingDown = true};
  // There is no backup here, so the restore has nothing to do and succeeds.
  EXPECT_TRUE(direct.restore(false));
  links.network = true;
  EXPECT_EQ(direct.restore(false).error().message(), kDirectNetworkOpen);
}

TEST_F(DirectNetworkTest, WrongAdapterChangesNothing) {
  DirectConfig wrong = config();
  // Well formed, so it passes the input check and fails only when the adapter is read. That is
  // before the backup is saved and the session set, and the lines below expect neither.
  wrong.AdapterID = "00000000-0000-0000-0000-000000000000";
  Status applied = direct.apply(wrong);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message(), kDirectNoAdapter);
  EXPECT_EQ(adapter.elevatedRuns, 0);
  EXPECT_TRUE(backup().error().is(ErrorCode::NotFound));
  EXPECT_FALSE(direct.session());
}

TEST_F(DirectNetworkTest, ApplyWithABackupLeftBehindIsRefused) {
  ASSERT_TRUE(direct.apply(config()));
  // The same manager already holds the lock, so this call gets past acquire() and is stopped by
  // the backup it finds.
  Status again = direct.apply(config());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), kDirectBackupExists);
}

// The fake's "set" reports an error, and the roll-back then has to bring the original settings
// back. The message is the rolled-back text with the adapter's own error filled in.
TEST_F(DirectNetworkTest, FailedSetIsRolledBack) {
  adapter.failNextSetAfterApplying = true;
  Status applied = direct.apply(config());
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message(), "应用失败，原网卡配置已恢复：New-NetRoute: 拒绝访问");
  EXPECT_TRUE(directEquivalent(adapter.current, original()));
  EXPECT_TRUE(backup().error().is(ErrorCode::NotFound));
  EXPECT_FALSE(direct.session());
}

TEST_F(DirectNetworkTest, RefusedElevationLeavesTheAdapterAsItWas) {
  adapter.allowedElevatedRuns = 0;
  Status applied = direct.apply(config());
  ASSERT_FALSE(applied);
  // Nothing was changed, so the roll-back finds the original and needs no elevation.
  EXPECT_EQ(applied.error().message(), "应用失败，原网卡配置已恢复：" + adapter.refusal);
  EXPECT_TRUE(backup().error().is(ErrorCode::NotFound));
}

TEST_F(DirectNetworkTest, FailedRollBackKeepsTheBackupAndNamesBothFailures) {
  adapter.failNextSetAfterApplying = true;
  // The one permitted run goes to the apply itself, which leaves none for the roll-back's "set".
  adapter.allowedElevatedRuns = 1;
  Status applied = direct.apply(config());
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message(),
            "应用失败：New-NetRoute: 拒绝访问；恢复失败，备份已保留：" + adapter.refusal);
  auto kept = backup();
  ASSERT_TRUE(kept);
  // The phase was saved before the refused write, so it shows how far the roll-back got.
  EXPECT_EQ(kept->Phase, "restoring");
  EXPECT_TRUE(directEquivalent(kept->Original, original()));
  auto status = direct.status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->Active);

  adapter.allowedElevatedRuns = -1;
  ASSERT_TRUE(direct.restore(false)) << "the backup records what the failed roll-back found";
  EXPECT_TRUE(directEquivalent(adapter.current, original()));
}

// DNS belongs to the compared settings, so a change to it alone is enough to set Changed and to
// block an unforced restore.
TEST_F(DirectNetworkTest, HandMadeDnsChangeNeedsForce) {
  ASSERT_TRUE(direct.apply(config()));
  adapter.current.DNSAuto = false;
  adapter.current.DNS = {"8.8.8.8"};
  auto status = direct.status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->Changed);

  Status refused = direct.restore(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kDirectChangedSinceApply);
  // The refusal must come before any write: the server set by hand is still there.
  EXPECT_EQ(adapter.current.DNS, std::vector<std::string>{"8.8.8.8"});

  ASSERT_TRUE(direct.restore(true));
  EXPECT_TRUE(directEquivalent(adapter.current, original()));
}

TEST_F(DirectNetworkTest, AdapterAlreadyBackToOriginalDropsTheBackupWithoutElevation) {
  ASSERT_TRUE(direct.apply(config()));
  // Remembered so that the restore can be shown to add no elevated run to the one the apply used.
  const int runs = adapter.elevatedRuns;
  adapter.current = original();
  adapter.current.Name = "以太网 3";  // renamed meanwhile: still the same settings
  ASSERT_TRUE(direct.restore(false));
  EXPECT_EQ(adapter.elevatedRuns, runs);
  EXPECT_TRUE(backup().error().is(ErrorCode::NotFound));
}

// Uses two managers on one folder to go through a busy lock, the takeover of a backup left behind,
// and a restore whose result does not match.
TEST_F(DirectNetworkTest, FailedVerificationKeepsTheBackup) {
  ASSERT_TRUE(direct.apply(config()));
  // The system drops the second address on the way back.
  DirectRun dropping = [this](std::string_view action, const Json& argument, bool elevated) -> Result<Json> {
    Result<Json> reply = adapter.runner()(action, argument, elevated);
    if (reply && action == "set") {
      adapter.current.Addresses.pop_back();
      return Json(adapter.current);
    }
    return reply;
  };
  // Sharing the folder makes this manager compete for the same lock file and see the same backup.
  DirectManager other(dropping, folder.path());
  DirectNetwork otherDirect(other, links.hold());
  // The first manager still holds the lock: the other instance is busy.
  auto busy = otherDirect.status();
  ASSERT_TRUE(busy);
  EXPECT_TRUE(busy->Busy);
  EXPECT_TRUE(busy->Message.starts_with("另一工具实例正在管理直连网卡，请在原实例中退出直连模式："));
  Status refused = otherDirect.restore(false);
  ASSERT_FALSE(refused);
  // Both texts come from the same failed acquire(), which status puts into Message and restore
  // returns as its error.
  EXPECT_EQ(refused.error().message(), busy->Message);
  ASSERT_FALSE(otherDirect.apply(config()));

  {  // The first instance ends without restoring, as after a crash.
    std::lock_guard lock(manager.mu());
    manager.release();
  }
  // Now the other instance finds a backup it did not make.
  auto recovery = otherDirect.status();
  ASSERT_TRUE(recovery);
  // The second manager never applied anything, so it has no session and reports the backup as one
  // to recover.
  EXPECT_TRUE(recovery->Recovery);
  // Works without force as far as the write, because the adapter still matches the Applied stored
  // by the first instance. It then fails on the comparison.
  Status restored = otherDirect.restore(false);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().message(), kDirectRestoreUnverified);
  // Read through the first manager although it no longer holds the lock: load() only needs the
  // folder.
  auto kept = backup();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Phase, "restoring");
}

TEST_F(DirectNetworkTest, BadBackupsAreReportedAndKept) {
  struct Case {
    std::string text;
    std::string message;  // or a prefix ending in "："
  };
  // The four rows fail at different points: text that does not parse, a number where the ID should
  // be a string, a version other than 1, and an empty adapter ID. The first two count as corrupt,
  // the others as invalid.
  const Case cases[] = {
      {"{not json", "网卡恢复备份损坏，已停止修改："},
      {R"({"Version":1,"Original":{"AdapterID":5}})", "网卡恢复备份损坏，已停止修改："},
      {R"({"Version":2,"Original":{"AdapterID":"x"},"Phase":"active"})", kDirectBackupInvalid},
      {R"({"Version":1,"Original":{"AdapterID":""}})", kDirectBackupInvalid},
  };
  {
    std::lock_guard lock(manager.mu());
    // The folder path is empty until this call, which also creates the folder that the file below
    // is written into.
    ASSERT_TRUE(manager.initLocked());
  }
  const std::filesystem::path file = manager.dir() / "backup.json";
  for (const Case& c : cases) {
    ASSERT_TRUE(writeFile(file, c.text));
    auto status = direct.status();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->Recovery) << c.text;
    EXPECT_TRUE(status->Message.starts_with(c.message)) << status->Message;
    // Force skips only the comparison with the applied settings; it cannot get past a backup that
    // does not load.
    for (bool force : {false, true}) {
      Status restored = direct.restore(force);
      ASSERT_FALSE(restored);
      EXPECT_EQ(restored.error().message(), status->Message);
    }
    Status applied = direct.apply(config());
    ASSERT_FALSE(applied);
    // Apply returns the load error unchanged, so its text equals the status message.
    EXPECT_EQ(applied.error().message(), status->Message);
    EXPECT_EQ(readFile(file).value_or(""), c.text) << "the backup must stay as it was";
  }
  EXPECT_EQ(adapter.elevatedRuns, 0);
}

TEST_F(DirectNetworkTest, ExitRestoresOnlyTheSessionAndReleasesTheLock) {
  ASSERT_TRUE(direct.apply(config()));
  ASSERT_TRUE(direct.restoreAtExit());
  EXPECT_TRUE(directEquivalent(adapter.current, original()));

  // A backup from an earlier run is left for the user to restore.
  ASSERT_TRUE(direct.apply(config()));
  {
    std::lock_guard lock(manager.mu());
    // Clearing only the flag leaves the backup and the lock in place, which is how a recovered
    // backup looks to the manager.
    manager.setSession(false);
  }
  // Succeeds without trying a restore, so the direct configuration is still on the adapter
  // afterwards.
  ASSERT_TRUE(direct.restoreAtExit());
  EXPECT_FALSE(directEquivalent(adapter.current, original()));
  EXPECT_TRUE(backup());
  // Locked only after the last backup() call, which takes the same mutex.
  std::lock_guard lock(manager.mu());
  EXPECT_FALSE(manager.holdsLock());
}

}  // namespace
