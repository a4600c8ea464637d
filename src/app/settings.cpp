#include "app/settings.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>

#include "platform/files.h"

namespace {

constexpr char kProtocol[] = "VXA_Bootloader";
constexpr char kSettingsDamaged[] = "设置文件已损坏";
constexpr char kSettingsTooLarge[] = "设置文件超过 %d 字节";
constexpr char kSettingsMovedAside[] = "%s，已另存为 %s，本次使用默认设置";
constexpr char kSettingsEarlierCopyKept[] = "%s，本次使用默认设置，下次保存时将替换它（更早损坏的副本保留在 %s）";
constexpr char kSettingsNotMovedAside[] = "%s，本次使用默认设置，且无法另存：%w";
constexpr char kProfilesTooLarge[] = "设备配置文件 %s 超过 %d 字节，未读取";

std::filesystem::path backupOf(const std::filesystem::path& target) {
  std::filesystem::path bak = target;
  return bak += ".bak";
}

// Member decoding onto an existing value. A failure names the member ("Profiles[1].DataLength").
Status decodeInt(const Json& value, const std::string& where, int& out) {
  if (value.is_null()) return ok();
  if (!value.is_number_integer()) return fail(formatMessage("设备配置字段 %s 须为整数", where));
  // Values beyond int saturate: every limit lies well inside int, so validation still refuses
  // them with its own message.
  if (value.is_number_unsigned()) {
    uint64_t v = value.get<uint64_t>();
    out = v > uint64_t(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(v);
  } else {
    int64_t v = value.get<int64_t>();
    if (v > std::numeric_limits<int>::max()) v = std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) v = std::numeric_limits<int>::min();
    out = int(v);
  }
  return ok();
}

Status decodeText(const Json& value, const std::string& where, std::string& out) {
  if (value.is_null()) return ok();
  if (!value.is_string()) return fail(formatMessage("设备配置字段 %s 须为文本", where));
  out = value.get<std::string>();
  return ok();
}

Status decodeObjectCheck(const Json& value, const std::string& where) {
  if (value.is_object() || value.is_null()) return ok();
  return fail(formatMessage("设备配置字段 %s 须为对象", where));
}

Status decodeProfile(const Json& j, const std::string& where, Profile& p) {
  if (Status s = decodeObjectCheck(j, where); !s) return s;
  struct IntMember {
    const char* name;
    int* field;
  } ints[] = {{"DeviceType", &p.DeviceType}, {"DataLength", &p.DataLength}, {"BlockLength", &p.BlockLength}};
  for (const auto& m : ints) {
    if (const Json* v = findMember(j, m.name)) {
      if (Status s = decodeInt(*v, where + "." + m.name, *m.field); !s) return s;
    }
  }
  struct TextMember {
    const char* name;
    std::string* field;
  } texts[] = {{"Name", &p.Name}, {"Protocol", &p.Protocol}};
  for (const auto& m : texts) {
    if (const Json* v = findMember(j, m.name)) {
      if (Status s = decodeText(*v, where + "." + m.name, *m.field); !s) return s;
    }
  }
  return ok();
}

// A list decodes its elements onto the elements already there (so the first element of a file
// decodes onto the default profile) and onto fresh profiles beyond them.
Status decodeProfileDoc(const Json& j, ProfileDoc& d) {
  if (Status s = decodeObjectCheck(j, "(文档)"); !s) return s;
  if (const Json* v = findMember(j, "Version")) {
    if (Status s = decodeInt(*v, "Version", d.Version); !s) return s;
  }
  const Json* list = findMember(j, "Profiles");
  if (list == nullptr) return ok();
  if (list->is_null()) {
    d.Profiles.reset();
    return ok();
  }
  if (!list->is_array()) return fail(formatMessage("设备配置字段 %s 须为列表", "Profiles"));
  std::vector<Profile> old = d.Profiles.value_or(std::vector<Profile>{});
  std::vector<Profile> decoded;
  decoded.reserve(list->size());
  for (size_t i = 0; i < list->size(); ++i) {
    Profile p = i < old.size() ? old[i] : Profile{};
    if (Status s = decodeProfile((*list)[i], formatMessage("Profiles[%d]", int(i)), p); !s) return s;
    decoded.push_back(std::move(p));
  }
  d.Profiles = std::move(decoded);
  return ok();
}

[[noreturn]] void throwTypeError(const Error& error) { throw Json::type_error::create(302, error.message(), nullptr); }

// DeviceType of an object of the previous file, when it reads as an integer.
std::optional<int64_t> storedDeviceType(const Json& object) {
  auto it = object.find("DeviceType");
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) {
    return std::nullopt;
  }
  return it->get<int64_t>();
}

// JSON as Go's json.Valid takes it: a UTF-8 byte order mark is no part of JSON.
bool validJson(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return false;
  return Json::accept(text);
}

// Moves a damaged settings file to its .bak, where the page's next save cannot overwrite it, and
// says so. A damaged copy already kept there is the first one: it stays, and this file is left
// to the next save.
Error keepDamagedSettings(const std::filesystem::path& path, const std::string& damage) {
  const std::filesystem::path bak = backupOf(path);
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(bak, ec))) {
    return errorf(kSettingsEarlierCopyKept, damage, bak.string());
  }
  if (std::rename(path.c_str(), bak.c_str()) != 0) {
    return errorf(kSettingsNotMovedAside, damage, systemError("rename " + path.string(), errno));
  }
  return errorf(kSettingsMovedAside, damage, bak.string());
}

// The profile document that `text` holds, decoded onto the default document and validated.
Result<ProfileDoc> decodeProfilesText(std::string_view text) {
  ProfileDoc doc = defaultProfileDoc();
  auto parsed = parseJson(text);
  if (!parsed) return fail(parsed.error());
  if (Status decoded = decodeProfileDoc(*parsed, doc); !decoded) return fail(decoded.error());
  if (Status valid = validateProfiles(doc); !valid) return fail(valid.error());
  return doc;
}

// A profiles file's text, which is never taken into memory beyond kMaxProfilesBytes.
Result<std::string> readProfilesFile(const std::filesystem::path& path) {
  auto text = readFile(path, kMaxProfilesBytes);
  if (!text && text.error().is(ErrorCode::TooLarge)) {
    return fail(wrapf(text.error(), kProfilesTooLarge, path.string(), kMaxProfilesBytes));
  }
  return text;
}

// Whether the file holds what loadProfiles would refuse. A missing or unreadable file holds
// nothing to keep.
bool holdsDamagedProfiles(const std::filesystem::path& path) {
  auto text = readProfilesFile(path);
  if (!text) return text.error().is(ErrorCode::TooLarge);
  return !decodeProfilesText(*text).has_value();
}

// Copies the current target to its .bak through a temporary file, a piece at a time: a damaged
// target may be large, and a copy that fails halfway leaves the old .bak as it was. Without a
// target there is nothing to copy.
Status backUp(const std::filesystem::path& target, const std::filesystem::path& folder) {
  auto temp = createTempFile(folder, std::string(kSettingsTempPrefix) + "*", 0600);
  if (!temp) return fail(temp.error());
  Status copied = copyInto(target, *temp->file);
  Status closed = temp->file->close();
  if (copied && closed && std::rename(temp->path.c_str(), backupOf(target).c_str()) == 0) return ok();
  const int renameErr = errno;
  (void)removeFile(temp->path);
  if (!copied) return copied.error().is(ErrorCode::NotFound) ? ok() : copied;
  if (!closed) return closed;
  return fail(systemError("rename " + temp->path.string() + " " + backupOf(target).string(), renameErr));
}

}  // namespace

ProfileDoc defaultProfileDoc() {
  return ProfileDoc{
      .Version = 1,
      .Profiles = std::vector<Profile>{{.DeviceType = 26, .DataLength = 1024, .BlockLength = 4096, .Name = "RCU", .Protocol = kProtocol}},
  };
}

void to_json(Json& j, const Profile& p) {
  j = Json{{"BlockLength", p.BlockLength},
           {"DataLength", p.DataLength},
           {"DeviceType", p.DeviceType},
           {"Name", p.Name},
           {"Protocol", p.Protocol}};
}

void to_json(Json& j, const ProfileDoc& d) {
  j = Json::object();
  j["Version"] = d.Version;
  if (d.Profiles) {
    j["Profiles"] = *d.Profiles;
  } else {
    j["Profiles"] = nullptr;
  }
}

void from_json(const Json& j, Profile& p) {
  if (Status s = decodeProfile(j, "Profile", p); !s) throwTypeError(s.error());
}

void from_json(const Json& j, ProfileDoc& d) {
  if (Status s = decodeProfileDoc(j, d); !s) throwTypeError(s.error());
}

Status validateProfile(const Profile& p) {
  if (p.DeviceType < 0 || p.DeviceType > 254) return fail("设备类型须为 0～254");
  if (p.DataLength < 4 || p.DataLength > 4096 || p.DataLength % 4 != 0) {
    return fail("数据长度必须为 4～4096 且为 4 的倍数");
  }
  if (p.BlockLength < p.DataLength || p.BlockLength > 65535 || p.BlockLength % p.DataLength != 0) {
    return fail("块校验长度必须是数据长度的整数倍，且不超过 65535");
  }
  if (p.Protocol != kProtocol) return fail("仅支持 VXA_Bootloader 协议");
  return ok();
}

Status validateProfiles(const ProfileDoc& doc) {
  if (doc.Version != 1 || !doc.Profiles) return fail("设备配置文件格式或版本不受支持");
  std::vector<bool> seen(255, false);
  for (const Profile& p : *doc.Profiles) {
    if (Status s = validateProfile(p); !s) return s;
    if (seen[size_t(p.DeviceType)]) return fail(formatMessage("设备类型 0x%02X 重复", p.DeviceType));
    seen[size_t(p.DeviceType)] = true;
  }
  return ok();
}

Result<std::string> loadSettings(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / kSettingsFile;
  auto text = readFile(path, kMaxSettingsBytes);
  if (text && validJson(*text)) return text;
  if (!text && text.error().is(ErrorCode::NotFound)) return std::string();
  if (!text && !text.error().is(ErrorCode::TooLarge)) return fail(text.error());
  return fail(keepDamagedSettings(path, text ? kSettingsDamaged : formatMessage(kSettingsTooLarge, kMaxSettingsBytes)));
}

Status saveSettings(const std::filesystem::path& dir, std::string_view text) {
  if (text.size() > kMaxSettingsBytes || !validJson(text)) return fail("设置格式错误");
  return writeAtomic(dir / kSettingsFile, text, false);
}

Status seedDemoSettings(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::symlink_status(dir / kSettingsFile, ec).type() != std::filesystem::file_type::not_found) {
    return ok();
  }
  return saveSettings(dir, R"({"network":{"config":{"TargetIP":"127.0.0.1"}}})");
}

Result<ProfileDoc> loadProfiles(const std::filesystem::path& dir, Status* problem) {
  auto text = readProfilesFile(dir / kProfilesFile);
  if (text) return decodeProfilesText(*text);
  if (text.error().is(ErrorCode::TooLarge)) return fail(text.error());
  // A missing file gets the default, saved for next time; a file that cannot be read (a full
  // disk, an I/O error) leaves the page the default too, rather than nothing to burn with.
  Status trouble = text.error().is(ErrorCode::NotFound) ? saveProfiles(dir, defaultProfileDoc()) : fail(text.error());
  if (problem != nullptr) *problem = trouble;
  return defaultProfileDoc();
}

Status saveProfiles(const std::filesystem::path& dir, const ProfileDoc& doc) {
  if (Status valid = validateProfiles(doc); !valid) return valid;
  const auto path = dir / kProfilesFile;

  // The previous file's members, and its profile objects by type, to keep what we do not know.
  Json root = Json::object();
  std::map<int64_t, Json> previous;
  if (auto text = readProfilesFile(path)) {
    if (auto parsed = parseJson(*text); parsed && parsed->is_object()) {
      root = std::move(*parsed);
      auto list = root.find("Profiles");
      bool listOfObjects = list != root.end() && list->is_array();
      if (listOfObjects) {
        for (const Json& item : *list) listOfObjects = listOfObjects && (item.is_object() || item.is_null());
      }
      if (listOfObjects) {
        for (const Json& item : *list) {
          if (!item.is_object()) continue;
          if (auto type = storedDeviceType(item)) previous[*type] = item;
        }
      }
    }
  }

  Json profiles = Json::array();
  for (const Profile& p : *doc.Profiles) {
    auto it = previous.find(p.DeviceType);
    Json object = it != previous.end() ? it->second : Json::object();
    object.update(Json(p));
    profiles.push_back(std::move(object));
  }
  root["Version"] = 1;
  root["Profiles"] = std::move(profiles);
  return writeAtomic(path, toJsonIndented(root), !holdsDamagedProfiles(backupOf(path)));
}

Status writeAtomic(const std::filesystem::path& target, std::string_view data, bool backup) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  auto temp = createTempFile(folder, std::string(kSettingsTempPrefix) + "*", 0600);
  if (!temp) return fail(temp.error());
  auto discard = [&temp](Error error) -> Status {
    (void)removeFile(temp->path);
    return fail(std::move(error));
  };

  // Written to the disk before the rename, so that a crash leaves the old or the new content.
  Status written = temp->file->write(asBytes(data));
  if (written) written = temp->file->sync();
  Status closed = temp->file->close();
  if (!written) return discard(written.error());
  if (!closed) return discard(closed.error());

  if (backup) {
    if (Status saved = backUp(target, folder); !saved) return discard(saved.error());
  }

  if (std::rename(temp->path.c_str(), target.c_str()) != 0) {
    int err = errno;
    return discard(systemError("rename " + temp->path.string() + " " + target.string(), err));
  }
  return ok();
}
