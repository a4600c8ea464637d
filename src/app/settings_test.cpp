/*
 * The tests run the load, save and validation functions for device profiles and page settings
 * against real files in a temporary folder, and compare the resulting bytes, folder listing and
 * error text. Most follow one path: write() puts a file in place, the function under test runs,
 * then read() and files() show what it left on disk, a .bak or temporary file included. The two
 * validation tests need no folder and pass documents straight to the validators. Error messages
 * are compared word for word, so rewording one in the program means changing it here too.
 */
#include "app/settings.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "app/app_testing.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

// The exact bytes a save of the default document gives: members in alphabetical order, two blanks
// per level, no newline at the end. Changing the default profile or the JSON layout breaks every
// test that compares with it.
constexpr char kDefaultFile[] = R"({
  "Profiles": [
    {
      "BlockLength": 4096,
      "DataLength": 1024,
      "DeviceType": 26,
      "Name": "RCU",
      "Protocol": "VXA_Bootloader"
    }
  ],
  "Version": 1
})";

// The data length comes before the block length; both are int, so swapping them compiles and only
// shows as a failed rule. The name is fixed to "x", which tells these profiles from the default
// one, "RCU".
Profile profile(int type, int data, int block, std::string protocol = "VXA_Bootloader") {
  return Profile{.DeviceType = type, .DataLength = data, .BlockLength = block, .Name = "x", .Protocol = protocol};
}

// An empty vector still gives a document that has a list. That differs from a ProfileDoc whose
// Profiles was left unset: the first is valid, the second is refused.
ProfileDoc doc(std::vector<Profile> profiles) { return ProfileDoc{.Version = 1, .Profiles = std::move(profiles)}; }

// A failed read gives a marker text instead of ending the test, so a comparison on a file that is
// not there fails with a readable difference.
std::string read(const fs::path& p) {
  auto text = readFile(p);
  return text ? *text : "<missing>";
}

// ASSERT_TRUE returns from this helper only. After a failed write the calling test is marked
// failed but runs on.
void write(const fs::path& p, std::string_view text) { ASSERT_TRUE(writeFile(p, text)); }

// Names of the files in `dir`, sorted.
std::vector<std::string> files(const fs::path& dir) {
  std::vector<std::string> out;
  // Subfolders are listed too; the atomic write test relies on that for its "target" folder.
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // directory_iterator gives entries in no defined order, so without the sort the comparisons with
  // fixed lists could fail at random.
  std::sort(out.begin(), out.end());
  return out;
}

// GoogleTest builds a new fixture object for each test, so files written by one test are not seen
// by the next.
class SettingsTest : public ::testing::Test {
 protected:
  // Must stay the first member: the two paths below are initialised from it, and members are
  // initialised in declaration order.
  TempDir dir_;
  fs::path profiles_ = dir_.path() / kProfilesFile;
  fs::path bak_ = dir_.path() / "device-profiles.json.bak";
};

}  // namespace

TEST_F(SettingsTest, FirstStartWritesTheDefaultProfilesWithoutBackup) {
  auto loaded = loadProfiles(dir_.path());
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, defaultProfileDoc());
  EXPECT_EQ(read(profiles_), kDefaultFile);
  EXPECT_EQ(files(dir_.path()), std::vector<std::string>{kProfilesFile}) << "no .bak, no temporary file";

  // The second load reads the file it wrote.
  auto again = loadProfiles(dir_.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, defaultProfileDoc());
}

// A folder where the default cannot be saved (here: it does not exist; a full disk alike) and a
// file that cannot be read both leave the page the default, with the reason beside it.
TEST_F(SettingsTest, TheDefaultServesWhenTheFileCannotBeSavedOrRead) {
  // Starts as success, so a failure found in it afterwards must have been put there by
  // loadProfiles.
  Status problem = ok();
  auto loaded = loadProfiles(dir_.path() / "missing-folder", &problem);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, defaultProfileDoc());
  EXPECT_FALSE(problem);

  fs::create_directory(profiles_);  // read() of a folder fails
  // Reset, or the failure left by the first call would satisfy the last check.
  problem = ok();
  loaded = loadProfiles(dir_.path(), &problem);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, defaultProfileDoc());
  EXPECT_FALSE(problem);
}

TEST_F(SettingsTest, SaveKeepsUnknownMembersOfKeptTypesAndBacksUpThePreviousFile) {
  // Three kinds of unknown member: one on the document, one on type 26, which the save below
  // keeps, and one on type 7, which it drops. The text is deliberately not in the writer's layout,
  // so a backup that had been parsed and written again would differ.
  const std::string previous = R"({"Comment":{"z":1,"a":[true]},"Version":1,"Profiles":[
    {"DeviceType":26,"DataLength":1024,"BlockLength":4096,"Name":"RCU","Protocol":"VXA_Bootloader","Note":"keep"},
    {"DeviceType":7,"DataLength":256,"BlockLength":512,"Name":"old","Protocol":"VXA_Bootloader","Gone":true}]})";
  write(profiles_, previous);

  // The new list decides order and values. Type 3 comes first with nothing to inherit; type 26
  // takes lengths 512 and 1024 and the name "x" from the call, and only "Note" from the old file.
  // Type 7 is not in the list, so it goes along with its "Gone".
  ASSERT_TRUE(saveProfiles(dir_.path(), doc({profile(3, 256, 512), profile(26, 512, 1024)})));

  EXPECT_EQ(read(bak_), previous);
  EXPECT_EQ(read(profiles_), R"({
  "Comment": {
    "a": [
      true
    ],
    "z": 1
  },
  "Profiles": [
    {
      "BlockLength": 512,
      "DataLength": 256,
      "DeviceType": 3,
      "Name": "x",
      "Protocol": "VXA_Bootloader"
    },
    {
      "BlockLength": 1024,
      "DataLength": 512,
      "DeviceType": 26,
      "Name": "x",
      "Note": "keep",
      "Protocol": "VXA_Bootloader"
    }
  ],
  "Version": 1
})");
  EXPECT_EQ(files(dir_.path()), (std::vector<std::string>{kProfilesFile, "device-profiles.json.bak"}));
}

TEST_F(SettingsTest, SaveIndexesOnlyObjectsWithAnIntegerDeviceType) {
  // Five objects, of which only the last two can match type 26: the text "26", the fraction 26.5
  // and the missing type are passed over. D and E then compete for the same type.
  write(profiles_, R"({"Version":1,"Profiles":[
    {"DeviceType":"26","A":1},{"DeviceType":26.5,"B":2},{"C":3},{"DeviceType":26,"D":4},{"DeviceType":26,"E":5}]})");
  ASSERT_TRUE(saveProfiles(dir_.path(), doc({profile(26, 4, 4)})));
  auto saved = parseJson(read(profiles_));
  ASSERT_TRUE(saved);
  // A reference into `saved`, so it must not be used once `saved` is assigned again further down.
  const Json& only = saved->at("Profiles").at(0);
  EXPECT_TRUE(only.contains("E")) << "a later object of a type replaces an earlier one";
  for (const char* gone : {"A", "B", "C", "D"}) EXPECT_FALSE(only.contains(gone)) << gone;

  // A list holding anything but objects indexes nothing.
  write(profiles_, R"({"Version":1,"Profiles":[{"DeviceType":26,"Keep":1},5]})");
  // The stray 5 costs the valid object beside it its "Keep" as well, yet the save succeeds: the
  // old list is only a source of extra members.
  ASSERT_TRUE(saveProfiles(dir_.path(), doc({profile(26, 4, 4)})));
  saved = parseJson(read(profiles_));
  EXPECT_FALSE(saved->at("Profiles").at(0).contains("Keep"));
}

TEST_F(SettingsTest, CorruptedProfilesAreReportedThenReplacedWithTheTextKeptInBackup) {
  // JSON cut off inside the list: the file can be read but not parsed. That is an error here,
  // unlike the unreadable path above, which gives the default.
  const std::string corrupted = "{\"Version\": 1, \"Profiles\": [";
  write(profiles_, corrupted);
  auto loaded = loadProfiles(dir_.path());
  ASSERT_FALSE(loaded);
  EXPECT_FALSE(loaded.error().message().empty());
  EXPECT_EQ(read(profiles_), corrupted) << "loading never rewrites a file that exists";

  ASSERT_TRUE(saveProfiles(dir_.path(), defaultProfileDoc()));
  EXPECT_EQ(read(profiles_), kDefaultFile);
  EXPECT_EQ(read(bak_), corrupted);

  // Later saves keep that damaged copy; the backup of good content resumes once it is gone.
  ASSERT_TRUE(saveProfiles(dir_.path(), doc({profile(3, 4, 4)})));
  // Both saves replace good content, which would normally go to the .bak; the damaged text there
  // must survive them.
  ASSERT_TRUE(saveProfiles(dir_.path(), doc({profile(4, 4, 4)})));
  EXPECT_EQ(read(bak_), corrupted);
  fs::remove(bak_);
  // Taken before the save, which overwrites the file. It holds the document with type 4.
  const std::string previous = read(profiles_);
  ASSERT_TRUE(saveProfiles(dir_.path(), doc({profile(5, 4, 4)})));
  EXPECT_EQ(read(bak_), previous);
}

// A profiles file far beyond any real one is refused unread; a save still replaces it, keeping
// it whole as the damaged copy.
TEST_F(SettingsTest, OversizedProfilesAreRefusedUnreadAndKept) {
  // Well-formed JSON whose padding alone is as long as the limit, so the text is over it and size
  // is the only ground for refusal.
  const std::string huge = R"({"Version": 1, "Profiles": [], "Pad": ")" + std::string(kMaxProfilesBytes, 'x') + "\"}";
  write(profiles_, huge);
  auto loaded = loadProfiles(dir_.path());
  ASSERT_FALSE(loaded);
  // The limit is written out in this message, so a change of kMaxProfilesBytes needs a change
  // here.
  EXPECT_EQ(loaded.error().message(), "设备配置文件 " + profiles_.string() + " 超过 1048576 字节，未读取");

  ASSERT_TRUE(saveProfiles(dir_.path(), defaultProfileDoc()));
  // "Pad" is an unknown member of the document, and a save keeps those when it parses the old
  // file. Its absence shows that the old text was not merged.
  EXPECT_EQ(read(profiles_), kDefaultFile) << "nothing of the refused file is kept in the new one";
  // By now the file on disk is good, but the .bak still holds the refused one, so this save must
  // leave the backup alone.
  ASSERT_TRUE(saveProfiles(dir_.path(), defaultProfileDoc()));
  EXPECT_EQ(read(bak_), huge);
  EXPECT_EQ(files(dir_.path()), (std::vector<std::string>{kProfilesFile, "device-profiles.json.bak"}));
}

// Damaged settings are never overwritten by the page's next save: they move to the .bak, the
// page is told (it shows the error and starts from its defaults), and the next load is clean.
TEST_F(SettingsTest, DamagedSettingsAreMovedAsideAndReported) {
  const fs::path settings = dir_.path() / kSettingsFile;
  const fs::path bak = dir_.path() / "485-settings.json.bak";
  // The two quotes make this kMaxSettingsBytes + 1 bytes, one over the limit. It is valid JSON, so
  // it gets the size message and not the damage message.
  const std::string overLimit = "\"" + std::string(kMaxSettingsBytes - 1, 'a') + "\"";
  const std::string damaged = "设置文件已损坏，已另存为 " + bak.string() + "，本次使用默认设置";
  // An existing empty file counts as damaged, although a missing one loads as empty text. A byte
  // order mark before valid JSON counts as damage too.
  const std::pair<std::string, std::string> cases[] = {
      {"", damaged},
      {R"({"theme": "da)", damaged},
      {"\xEF\xBB\xBF{}", damaged},
      {overLimit, "设置文件超过 65536 字节，已另存为 " + bak.string() + "，本次使用默认设置"},
  };
  for (const auto& [content, message] : cases) {
    // Cut to 20 bytes to keep the oversized case from flooding the failure output.
    SCOPED_TRACE(content.substr(0, 20));
    write(settings, content);
    auto loaded = loadSettings(dir_.path());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), message);
    EXPECT_EQ(read(bak), content);
    // The damaged file has been moved away, so this load finds none and succeeds with empty text.
    EXPECT_EQ(loadSettings(dir_.path()).value(), "");
    // An existing .bak is not replaced, so leaving it would give the next case the other message
    // and the wrong backup content.
    fs::remove(bak);
  }

  // The first damaged copy is the one kept; a later damaged file is left for the next save.
  write(settings, "first");
  EXPECT_FALSE(loadSettings(dir_.path()));
  write(settings, "second");
  auto again = loadSettings(dir_.path());
  ASSERT_FALSE(again);
  // With a .bak already there the file stays where it is, and the message says so instead of
  // naming a new copy.
  EXPECT_EQ(again.error().message(),
            "设置文件已损坏，本次使用默认设置，下次保存时将替换它（更早损坏的副本保留在 " + bak.string() + "）");
  // This save discards "second" for good; only "first" remains in the backup.
  ASSERT_TRUE(saveSettings(dir_.path(), "{}"));
  EXPECT_EQ(read(settings), "{}");
  EXPECT_EQ(read(bak), "first");
}

TEST_F(SettingsTest, LoadDecodesOntoTheDefaultWithoutRegardToCase) {
  // The file is decoded over the default document. {"DeviceType":3} as first entry gives 3, 1024,
  // 4096, "RCU", while a second entry without a name gets an empty one, since the default has no
  // second profile. A missing list keeps the default list; an empty list replaces it.
  struct Case {
    const char* file;
    ProfileDoc want;
  } cases[] = {
      {R"({"Version":1})", defaultProfileDoc()},
      {R"({"version":1,"extra":[1,2],"PROFILES":[{"devicetype":3,"datalength":256,"BLOCKLENGTH":512,)"
       R"("name":"面板","protocol":"VXA_Bootloader","Other":null}]})",
       doc({Profile{3, 256, 512, "面板", "VXA_Bootloader"}})},
      // Members missing from the first listed profile keep the default profile's values.
      {R"({"Version":1,"Profiles":[{"DeviceType":3},{"DeviceType":4,"DataLength":4,"BlockLength":8,"Protocol":"VXA_Bootloader"}]})",
       doc({Profile{3, 1024, 4096, "RCU", "VXA_Bootloader"}, Profile{4, 4, 8, "", "VXA_Bootloader"}})},
      {R"({"Version":1,"Profiles":[]})", doc({})},
      {"null", defaultProfileDoc()},
  };
  for (const auto& c : cases) {
    write(profiles_, c.file);
    auto loaded = loadProfiles(dir_.path());
    ASSERT_TRUE(loaded) << c.file << ": " << loaded.error().message();
    EXPECT_EQ(*loaded, c.want) << c.file;
  }
}

TEST_F(SettingsTest, LoadReportsDecodingAndValidationErrors) {
  // "Profiles":null clears the list and fails as an unsupported format, unlike leaving the member
  // out. A lone DeviceType of 255 takes its other members from the default, so the type rule is
  // the one it breaks.
  struct Case {
    const char* file;
    const char* message;  // empty: any decoding error
  } cases[] = {
      {R"({"Version":2})", "设备配置文件格式或版本不受支持"},
      {R"({"Version":1,"Profiles":null})", "设备配置文件格式或版本不受支持"},
      {R"({"Version":1,"Profiles":[{"DeviceType":255}]})", "设备类型须为 0～254"},
      {R"({"Version":"1"})", ""},
      {R"({"Version":1,"Profiles":[{"DataLength":1024.5}]})", ""},
      {R"({"Version":1,"Profiles":[{"Name":7}]})", ""},
      {R"({"Version":1,"Profiles":{}})", ""},
      {R"([1])", ""},
      {"not json", ""},
  };
  for (const auto& c : cases) {
    write(profiles_, c.file);
    auto loaded = loadProfiles(dir_.path());
    ASSERT_FALSE(loaded) << c.file;
    // For wrong JSON types and broken syntax only the failure is required; the decoder's wording
    // is left free.
    if (*c.message != '\0') {
      EXPECT_EQ(loaded.error().message(), c.message) << c.file;
    }
  }
}

TEST(Profiles, ValidationNamesTheFirstBrokenRule) {
  const char* kType = "设备类型须为 0～254";
  const char* kData = "数据长度必须为 4～4096 且为 4 的倍数";
  const char* kBlock = "块校验长度必须是数据长度的整数倍，且不超过 65535";
  const char* kProtocol = "仅支持 VXA_Bootloader 协议";
  // The cases sit on the edges of each rule. 65536 - 4096 is 61440, or 15 × 4096, and 65532 is
  // 16383 × 4, both allowed; 65536 is a multiple of 4 but too large. 1026 leaves 2 when divided by
  // 4, and 1536 is one and a half times 1024. The case with 255, 1026, 0 and "x" breaks all four
  // rules and must name the type, which fixes the order of checking.
  struct Case {
    Profile p;
    const char* message;  // nullptr: valid
  } cases[] = {
      {profile(26, 1024, 4096), nullptr},
      {profile(0, 4, 4), nullptr},
      {profile(254, 4096, 65536 - 4096), nullptr},
      {profile(1, 4, 65532), nullptr},
      {profile(255, 1024, 4096), kType},
      {profile(-1, 1024, 4096), kType},
      {profile(255, 1026, 0, "x"), kType},
      {profile(1, 1026, 4096), kData},
      {profile(1, 0, 0), kData},
      {profile(1, 4100, 8200), kData},
      {profile(1, 2, 4), kData},
      {profile(1, 1024, 1536), kBlock},
      {profile(1, 1024, 512), kBlock},
      {profile(1, 4, 65536), kBlock},
      {profile(1, 1024, 4096, "vxa_bootloader"), kProtocol},
      {profile(1, 1024, 4096, ""), kProtocol},
  };
  for (const auto& c : cases) {
    Status s = validateProfile(c.p);
    std::string where = ::testing::PrintToString(std::vector{c.p.DeviceType, c.p.DataLength, c.p.BlockLength});
    if (c.message == nullptr) {
      EXPECT_TRUE(s) << where << ": " << s.error().message();
    } else {
      // Ends the test on a wrong success, so error() below is not read from a status that has
      // none.
      ASSERT_FALSE(s) << where;
      EXPECT_EQ(s.error().message(), c.message) << where;
    }
  }
}

TEST(Profiles, DocumentValidation) {
  // Profiles are checked in list order: with types 3, 3 and 300 the repeat is reported before the
  // bad third type is reached. A repeat counts even when the lengths differ. An empty list is
  // valid, an unset one is not.
  struct Case {
    ProfileDoc d;
    const char* message;
  } cases[] = {
      {doc({}), nullptr},
      {doc({profile(3, 4, 4), profile(4, 4, 4)}), nullptr},
      {doc({profile(3, 4, 4), profile(3, 8, 8)}), "设备类型 0x03 重复"},
      {doc({profile(3, 4, 4), profile(3, 8, 8), profile(300, 4, 4)}), "设备类型 0x03 重复"},
      {doc({profile(3, 4, 4), profile(4, 6, 6)}), "数据长度必须为 4～4096 且为 4 的倍数"},
      {ProfileDoc{.Version = 2, .Profiles = std::vector<Profile>{}}, "设备配置文件格式或版本不受支持"},
      {ProfileDoc{.Version = 1}, "设备配置文件格式或版本不受支持"},
      {ProfileDoc{}, "设备配置文件格式或版本不受支持"},
  };
  for (const auto& c : cases) {
    Status s = validateProfiles(c.d);
    if (c.message == nullptr) {
      EXPECT_TRUE(s) << s.error().message();
    } else {
      ASSERT_FALSE(s) << c.message;
      EXPECT_EQ(s.error().message(), c.message);
    }
  }
}

TEST_F(SettingsTest, RefusedProfilesChangeNothing) {
  // Not valid JSON, yet it must stay untouched: validation has to come before the old file is
  // read, backed up or replaced.
  write(profiles_, "previous");
  Status s = saveProfiles(dir_.path(), doc({profile(3, 1026, 4096)}));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "数据长度必须为 4～4096 且为 4 的倍数");
  EXPECT_EQ(read(profiles_), "previous");
  EXPECT_EQ(files(dir_.path()), std::vector<std::string>{kProfilesFile});
}

TEST_F(SettingsTest, ProfilesTravelAsJsonWithTheirMemberNames) {
  Json j = doc({profile(3, 256, 512)});
  // Compared as parsed JSON, so the order of the members plays no part.
  EXPECT_EQ(j, Json::parse(R"({"Version":1,"Profiles":[{"DeviceType":3,"DataLength":256,"BlockLength":512,"Name":"x","Protocol":"VXA_Bootloader"}]})"));
  EXPECT_EQ(j.get<ProfileDoc>(), doc({profile(3, 256, 512)}));
  // An unset list is written as null and not as [], which keeps the two apart in JSON.
  EXPECT_TRUE(Json(ProfileDoc{.Version = 1}).at("Profiles").is_null());
  // Values beyond int still fail validation with its own message.
  auto big = Json::parse(R"({"Version":1,"Profiles":[{"DeviceType":99999999999,"DataLength":4,"BlockLength":4,"Protocol":"VXA_Bootloader"}]})");
  EXPECT_EQ(validateProfiles(big.get<ProfileDoc>()).error().message(), "设备类型须为 0～254");
  // nlohmann's plain conversion to int would cut 1.5 to 1, a supported version; the decoder has to
  // throw instead.
  EXPECT_THROW((void)Json::parse(R"({"Version":1.5})").get<ProfileDoc>(), Json::type_error);
}

TEST_F(SettingsTest, SettingsAreStoredByteForByteWhenValid) {
  const fs::path settings = dir_.path() / kSettingsFile;
  EXPECT_EQ(loadSettings(dir_.path()).value(), "") << "a missing file reads as empty";

  // Uneven blanks and a line break, which parsing and writing again would not reproduce.
  const std::string text = "{ \"theme\" : \"dark\",\n  \"network\": {\"config\": {\"SaveDir\": \"\"}} }";
  ASSERT_TRUE(saveSettings(dir_.path(), text));
  EXPECT_EQ(loadSettings(dir_.path()).value(), text);

  // The two quotes bring this to exactly kMaxSettingsBytes, the longest text accepted.
  std::string atLimit = "\"" + std::string(kMaxSettingsBytes - 2, 'a') + "\"";
  ASSERT_TRUE(saveSettings(dir_.path(), atLimit));
  EXPECT_EQ(read(settings), atLimit);

  std::string overLimit = "\"" + std::string(kMaxSettingsBytes - 1, 'a') + "\"";
  // The same kinds of text that loading treats as damaged are refused here, so a save cannot
  // create a file the next load would move aside.
  for (const std::string& bad : {std::string(), std::string("{"), std::string("{} x"), overLimit,
                                 std::string("\xEF\xBB\xBF{}")}) {
    Status s = saveSettings(dir_.path(), bad);
    ASSERT_FALSE(s) << bad.size();
    EXPECT_EQ(s.error().message(), "设置格式错误");
  }
  EXPECT_EQ(read(settings), atLimit) << "a refused text leaves the old file";
  EXPECT_EQ(files(dir_.path()), std::vector<std::string>{kSettingsFile}) << "settings keep no backup";
}

TEST_F(SettingsTest, DemoSeedAimsAFreshFolderAtTheSimulatorAndLeavesExistingFilesAlone) {
  const fs::path settings = dir_.path() / kSettingsFile;
  ASSERT_TRUE(seedDemoSettings(dir_.path()));
  auto seeded = loadSettings(dir_.path());
  ASSERT_TRUE(seeded) << seeded.error().message();
  // operator[] on a non-const Json gives null for a missing member, so a seed without this path
  // fails the comparison instead of throwing.
  EXPECT_EQ(Json::parse(*seeded)["network"]["config"]["TargetIP"], "127.0.0.1");

  // The seed does not judge what it finds: even text that is not JSON stays, and the call still
  // reports success.
  for (std::string_view kept : {R"({"theme":"dark"})", "{broken"}) {
    SCOPED_TRACE(kept);
    write(settings, kept);
    ASSERT_TRUE(seedDemoSettings(dir_.path()));
    EXPECT_EQ(read(settings), kept);
  }
}

TEST_F(SettingsTest, AtomicWriteLeavesNoTemporaryFileOnFailure) {
  const fs::path target = dir_.path() / "target";
  fs::create_directory(target);
  write(target / "inside", "x");

  // Without a backup the target is not read first, so the failure comes at the rename, when the
  // temporary file already exists and has to be removed.
  Status s = writeAtomic(target, "data", false);
  ASSERT_FALSE(s) << "a rename over a folder that is not empty fails";
  EXPECT_NE(s.error().message().find("rename"), std::string::npos) << s.error().message();
  EXPECT_EQ(files(dir_.path()), std::vector<std::string>{"target"});

  // With a backup the failure comes earlier, at reading the target, and must leave no .bak either.
  s = writeAtomic(target, "data", true);
  ASSERT_FALSE(s) << "the current target cannot be read for the backup";
  EXPECT_EQ(files(dir_.path()), std::vector<std::string>{"target"});

  s = writeAtomic(dir_.path() / "missing" / "file", "data", false);
  EXPECT_FALSE(s) << "no folder for the temporary file";
}

TEST_F(SettingsTest, AtomicWriteReplacesAndBacksUp) {
  const fs::path target = dir_.path() / "t.json";
  ASSERT_TRUE(writeAtomic(target, "one", true));
  EXPECT_EQ(files(dir_.path()), std::vector<std::string>{"t.json"}) << "nothing to back up yet";
  ASSERT_TRUE(writeAtomic(target, "two", true));
  // No backup is asked for, so "two" is lost and the .bak still holds "one" from the write before.
  ASSERT_TRUE(writeAtomic(target, "three", false));
  EXPECT_EQ(read(target), "three");
  EXPECT_EQ(read(dir_.path() / "t.json.bak"), "one");
  // Owner read and write only (0600), checked after replacements, so the file put in place must
  // carry these permissions itself.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}
