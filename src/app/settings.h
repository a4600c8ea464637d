// The two files beside the program that keep what the user set up: the page's settings
// document (485-settings.json, stored unchanged) and the device profiles (device-profiles.json,
// with a .bak copy of its previous content). Both are replaced atomically.
//
// A damaged file is never lost to a later save: damaged settings are moved to their own .bak
// when they are loaded, and a profiles .bak that holds a damaged document is kept by later
// saves. In both cases the first damaged copy is the one kept.
//
// Every function takes the program folder and no lock: two saves of one file at the same time
// each write their own temporary file and the later rename wins.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

inline constexpr char kSettingsFile[] = "485-settings.json";
inline constexpr char kProfilesFile[] = "device-profiles.json";
inline constexpr size_t kMaxSettingsBytes = 65536;
// Far above what 255 profiles with members of their own take; a larger file is refused unread.
inline constexpr size_t kMaxProfilesBytes = 1024 * 1024;
// The temporary files of writeAtomic are this prefix and a random number, beside the target.
inline constexpr char kSettingsTempPrefix[] = ".485-";

// The upgrade parameters of one bus device type. JSON members are the field names.
struct Profile {
  int DeviceType = 0;   // 0 to 254, unique within a document
  int DataLength = 0;   // firmware bytes per write frame: 4 to 4096, a multiple of 4
  int BlockLength = 0;  // bytes per block check: a whole multiple of DataLength, at most 65535
  std::string Name;     // display name, not checked
  std::string Protocol;  // must be "VXA_Bootloader"

  bool operator==(const Profile&) const = default;
};

struct ProfileDoc {
  int Version = 0;                               // must be 1
  std::optional<std::vector<Profile>> Profiles;  // must be present (JSON null counts as absent)

  bool operator==(const ProfileDoc&) const = default;
};

// Version 1 with the one profile {26, 1024, 4096, "RCU", "VXA_Bootloader"}.
ProfileDoc defaultProfileDoc();

// Writes the members in ascending order; absent Profiles are null.
void to_json(Json& j, const Profile& p);
void to_json(Json& j, const ProfileDoc& d);
// Decode onto the value given: members present replace its fields, member names match without
// regard to case, unknown members are ignored, null members change nothing (except that a null
// Profiles list is absent). Throws Json::type_error for members of the wrong type.
void from_json(const Json& j, Profile& p);
void from_json(const Json& j, ProfileDoc& d);

// The first broken rule of one profile, with the message the page shows.
Status validateProfile(const Profile& profile);
// Version and presence of the list, then each profile in order: its rules, then a device type
// that an earlier profile already used.
Status validateProfiles(const ProfileDoc& doc);

// The settings text; an empty text when there is no file. A damaged file (empty, not JSON, or
// longer than kMaxSettingsBytes) fails with a message that says so and what became of it: it is
// moved to 485-settings.json.bak unless a damaged copy is kept there already. The page starts
// from its defaults either way. A file that cannot be read fails with the system's reason.
Result<std::string> loadSettings(const std::filesystem::path& dir);
// For a program started beside the demo simulator: when the folder has no settings file yet,
// stores settings whose RCU search is aimed at the simulated hosts (target 127.0.0.1), so the
// first "打开网络" finds them; every other setting keeps the page's default. An existing file,
// damaged or not, is left alone.
Status seedDemoSettings(const std::filesystem::path& dir);
// Stores `text` byte for byte when it is valid JSON of at most kMaxSettingsBytes bytes; else
// "设置格式错误" and the old file stays.
Status saveSettings(const std::filesystem::path& dir, std::string_view text);

// The profile document: the file decoded onto the default and validated; the default when the
// file is missing (the default is then saved) or cannot be read. What kept the default from
// being saved, or the file from being read, goes to `problem` (when given) — the page works
// with the default meanwhile. A file larger than kMaxProfilesBytes is refused unread.
Result<ProfileDoc> loadProfiles(const std::filesystem::path& dir, Status* problem = nullptr);
// Validates `doc` (nothing is touched when it fails), then writes it over the previous file,
// keeping the previous file's unknown top-level members and the unknown members of the profile
// objects whose DeviceType stays, and saving the previous content as .bak — unless the .bak
// holds a document that loadProfiles would refuse: that damaged copy is kept.
Status saveProfiles(const std::filesystem::path& dir, const ProfileDoc& doc);

// Replaces `target` with `data` through a temporary file ".485-<random>" in its folder; with
// `backup`, first copies the current target (when there is one) to `target`.bak. On failure the
// target is unchanged and the temporary file is gone.
Status writeAtomic(const std::filesystem::path& target, std::string_view data, bool backup);

