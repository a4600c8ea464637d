#include "app/settings.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>

#include "platform/files.h"

namespace {

constexpr char kProtocol[] = "VXA_Bootloader";
constexpr char kTempPattern[] = ".485-*";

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
    if (seen[size_t(p.DeviceType)]) return fail(formatMessage("设备类型 %d 重复", p.DeviceType));
    seen[size_t(p.DeviceType)] = true;
  }
  return ok();
}

std::string loadSettings(const std::filesystem::path& dir) {
  auto text = readFile(dir / kSettingsFile);
  return text ? std::move(*text) : std::string();
}

Status saveSettings(const std::filesystem::path& dir, std::string_view text) {
  if (text.size() > kMaxSettingsBytes || !validJson(text)) return fail("设置格式错误");
  return writeAtomic(dir / kSettingsFile, text, false);
}

Result<ProfileDoc> loadProfiles(const std::filesystem::path& dir) {
  ProfileDoc doc = defaultProfileDoc();
  auto text = readFile(dir / kProfilesFile);
  if (!text) {
    if (!text.error().is(ErrorCode::NotFound)) return fail(text.error());
    if (Status saved = saveProfiles(dir, doc); !saved) return fail(saved.error());
    return doc;
  }
  auto parsed = parseJson(*text);
  if (!parsed) return fail(parsed.error());
  if (Status decoded = decodeProfileDoc(*parsed, doc); !decoded) return fail(decoded.error());
  if (Status valid = validateProfiles(doc); !valid) return fail(valid.error());
  return doc;
}

Status saveProfiles(const std::filesystem::path& dir, const ProfileDoc& doc) {
  if (Status valid = validateProfiles(doc); !valid) return valid;
  const auto path = dir / kProfilesFile;

  // The previous file's members, and its profile objects by type, to keep what we do not know.
  Json root = Json::object();
  std::map<int64_t, Json> previous;
  if (auto text = readFile(path)) {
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
  return writeAtomic(path, toJsonIndented(root), true);
}

Status writeAtomic(const std::filesystem::path& target, std::string_view data, bool backup) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  auto temp = createTempFile(folder, kTempPattern, 0600);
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
    auto current = readFile(target);
    if (!current && !current.error().is(ErrorCode::NotFound)) return discard(current.error());
    if (current) {
      std::filesystem::path bak = target;
      bak += ".bak";
      if (Status saved = writeFile(bak, *current, 0600); !saved) return discard(saved.error());
    }
  }

  if (std::rename(temp->path.c_str(), target.c_str()) != 0) {
    int err = errno;
    return discard(systemError("rename " + temp->path.string() + " " + target.string(), err));
  }
  return ok();
}
