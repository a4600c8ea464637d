/*
 * Saves a read-out as a raw file with a JSON description beside it and turns such files back into
 * sessions. A load sends a .json file to the record reader and any other file to the raw path,
 * where the description is held against the bytes before parsing starts. Listing and loading
 * within one call share a single lookup of the folder, so a change of the settings midway cannot
 * split a call between two folders. A path handed in by a caller is opened after it has matched a
 * listed entry and resolves to a place inside the folder.
 */
#include "rculog/history.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/trim.h"
#include "platform/files.h"
#include "rculog/log_parser.h"

namespace {

constexpr char kTooLarge[] = "文件超过 64 MiB";
constexpr char kDescriptionUnreadable[] = "无法读取历史分段信息：%w";
constexpr char kDescriptionBroken[] = "历史分段信息损坏：%w";
constexpr char kDigestMismatch[] = "历史原始数据与分段信息不匹配";
constexpr char kBadSegments[] = "历史文件分段信息无效";
constexpr char kSegmentBeyondRaw[] = "历史文件分段超出原始数据";
constexpr char kSegmentsDoNotCover[] = "历史文件分段与原始数据长度不一致";
constexpr char kMetaSuffix[] = ".meta.json";
constexpr mode_t kFileMode = 0644;

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast matters for file names beyond ASCII: std::tolower is undefined for a negative char.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The extension from the last "." of the last path element ("" when there is none).
std::string extensionOf(std::string_view path) {
  // One search for dots and separators together: in "a.b/c" the last hit is "/", so there is no
  // extension. A name that is all extension counts too: ".dat" gives ".dat", where
  // std::filesystem::path::extension gives "".
  const size_t at = path.find_last_of("./\\");
  if (at == std::string_view::npos || path[at] != '.') return {};
  return lower(path.substr(at));
}

Error statError(const std::filesystem::path& path, const std::error_code& ec) {
  return Error(fmt::format("stat {}: {}", path.string(), ec.message()), Error(ec.message()));
}

// True when `path` (links resolved) lies inside `dir` (links resolved).
bool inside(const std::filesystem::path& dir, const std::filesystem::path& path) {
  std::error_code ec;
  // canonical fails for a path that does not exist, so a missing file or folder counts as not
  // inside.
  const auto folder = std::filesystem::canonical(dir, ec);
  if (ec) return false;
  const auto file = std::filesystem::canonical(path, ec);
  if (ec) return false;
  // Compared element by element, not as text: "/a/logs2/x" shares the text "/a/logs" but not the
  // element "logs". The test of p refuses the folder itself.
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  return f == folder.end() && p != file.end();
}

// Every segment starts where the raw data stands, is not empty, stays within 64 MiB in all,
// and a received one lies within the raw data, which the received ones cover exactly. No
// segments at all (a file without description) pass.
Status checkSegments(const std::vector<RCUSegment>& segments, size_t rawSize) {
  if (segments.empty()) return ok();
  int64_t p = 0;
  int64_t total = 0;
  for (const RCUSegment& s : segments) {
    // p counts received bytes, so a missing segment has the same Offset as the one after it. Its
    // Length still counts toward the total: 67108864 missing and then 1000 received is refused,
    // though the raw data has just 1000 bytes.
    if (s.Offset != p || s.Length <= 0 || total + s.Length > kMaxLoadBytes) return fail(kBadSegments);
    if (!s.Missing) {
      // p stays within rawSize, so the difference is not negative. With 1000 raw bytes a first
      // Length of 1001 fails here, while 999 passes and fails the cover check after the loop.
      if (int64_t(rawSize) - p < s.Length) return fail(kSegmentBeyondRaw);
      p += s.Length;
    }
    total += s.Length;
  }
  if (p != int64_t(rawSize)) return fail(kSegmentsDoNotCover);
  return ok();
}

// The records of a raw log, parsed block by block as the read received them.
RCULogRecords parseRaw(const std::shared_ptr<const Bytes>& raw, const std::vector<RCUSegment>& segments) {
  // One parser takes all blocks in order, so a frame may begin in one block and end in the next.
  // The flag true goes with the last feed and ends the stream.
  rcuLogParser parser;
  std::vector<LogFrame> frames;
  if (segments.empty()) {
    parser.feedFrames(*raw, true, frames);
  } else {
    for (const RCUSegment& s : segments) {
      if (s.Missing) {
        parser.missingFrames(uint64_t(s.Length), frames);
      } else {
        // subspan does not check its range; checkSegments has to pass before this runs.
        parser.feedFrames(ByteView(*raw).subspan(size_t(s.Offset), size_t(s.Length)), false, frames);
      }
    }
    parser.feedFrames({}, true, frames);
  }
  RCULogRecords records;
  records.appendFrames(raw, frames);
  return records;
}

Status loadJsonRecords(std::string_view text, RCUSession& session) {
  auto doc = parseJson(text);
  if (!doc) return fail(doc.error());
  if (!doc->is_array()) return fail("日志记录格式错误：不是 JSON 数组");
  // Collected apart and appended at the end, so a bad item leaves the session's records as they
  // were.
  std::vector<RCULogRecord> records;
  records.reserve(doc->size());
  for (const Json& item : *doc) {
    auto record = decodeRCULogRecord(item);
    if (!record) return fail(record.error());
    // SN counts modulo 256: 255 followed by 0 is no gap, 5 followed by 7 is one. The flag is set
    // here but not cleared, and the first record has nothing to be compared with.
    if (!records.empty() && record->SN != (records.back().SN + 1) % 256) record->Gap = true;
    records.push_back(std::move(*record));
  }
  session.Records->append(std::move(records));
  return ok();
}

Status loadRaw(const std::filesystem::path& path, std::string&& bytes, RCUSession& session) {
  session.Raw = std::make_shared<Bytes>(bytes.begin(), bytes.end());
  bytes = std::string();
  const Bytes& raw = *session.Raw;
  session.Read = session.Requested = int64_t(raw.size());

  std::filesystem::path metaPath = path;
  metaPath += kMetaSuffix;
  auto meta = readFile(metaPath);
  // Just a missing description means "none". Any other read error has to fail the load, or a log
  // with missing blocks would be parsed as one unbroken stream.
  if (!meta && !meta.error().is(ErrorCode::NotFound)) return fail(wrapf(meta.error(), kDescriptionUnreadable, meta.error()));
  if (meta) {
    auto doc = parseJson(*meta);
    if (!doc) return fail(wrapf(doc.error(), kDescriptionBroken, doc.error()));
    auto described = decodeSessionDescription(*doc);
    if (!described) return fail(wrapf(described.error(), kDescriptionBroken, described.error()));
    // A description without a digest passes; its segments are still checked below.
    if (!described->RawSHA256.empty() && described->RawSHA256 != sha256Hex(raw)) return fail(kDigestMismatch);
    // Name, Status, HostID, Requested and Read of the description are not taken over: the session
    // describes this import, not the original read.
    session.Address = described->Address;
    session.Segments = described->Segments;
    session.IP = described->IP;
    session.MAC = described->MAC;
    if (described->Kind == "log" || described->Kind == "sram") session.Kind = described->Kind;
  }
  if (Status segments = checkSegments(*session.Segments, raw.size()); !segments) return segments;
  // An "sram" session keeps its empty record list.
  if (session.Kind == "log") *session.Records = parseRaw(session.Raw, *session.Segments);
  return ok();
}

}  // namespace

void to_json(Json& j, const RCUHistoryFile& f) {
  j = Json{{"Name", f.Name}, {"Path", f.Path}, {"MAC", f.MAC}, {"Size", f.Size}};
}

Result<std::string> writeRCURaw(const std::filesystem::path& path, const RCUSession& session) {
  const std::string digest = sha256Hex(*session.Raw);
  std::filesystem::path metaPath = path;
  metaPath += kMetaSuffix;
  // The session does not yet hold the new path and digest, so both are handed over separately.
  const std::string description = toJsonIndented(sessionDescription(session, path.string(), digest));
  // If the second write fails for a new path, what remains is a lone description, which list()
  // skips. In the other order a raw file could be listed without its missing blocks. If an older
  // raw file stays in place, the new digest refuses it.
  if (Status s = replaceFile(metaPath, description, kHistoryTempPrefix, kFileMode); !s) return fail(s.error());
  if (Status s = replaceFile(path, asText(*session.Raw), kHistoryTempPrefix, kFileMode); !s) return fail(s.error());
  return digest;
}

Result<RCUSession> loadRCUFile(const std::filesystem::path& path) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return fail(statError(path, ec));
  // Checked before reading so that an oversized file is not pulled into memory; exactly 64 MiB
  // passes.
  if (size > uintmax_t(kMaxLoadBytes)) return fail(kTooLarge);
  auto bytes = readFile(path);
  if (!bytes) return fail(bytes.error());
  if (bytes->size() > size_t(kMaxLoadBytes)) return fail(kTooLarge);  // grew since

  RCUSession session;
  session.ID = newSessionID();
  session.Name = path.filename().string();
  session.Kind = "log";
  session.Status = "已导入";
  session.Path = path.string();
  Status loaded = extensionOf(path.string()) == ".json" ? loadJsonRecords(*bytes, session)
                                                        : loadRaw(path, std::move(*bytes), session);
  if (!loaded) return fail(loaded.error());
  return session;
}

RCUHistory::RCUHistory(std::filesystem::path settingsFile, std::filesystem::path defaultFolder)
    : settingsFile_(std::move(settingsFile)), defaultFolder_(std::move(defaultFolder)) {}

std::filesystem::path RCUHistory::folder() const {
  auto text = readFile(settingsFile_);
  if (!text) return defaultFolder_;
  auto doc = parseJson(*text);
  if (!doc) return defaultFolder_;
  const Json* dir = findMember(*doc, "network");
  if (dir != nullptr) dir = findMember(*dir, "config");
  if (dir != nullptr) dir = findMember(*dir, "SaveDir");
  // Trimming serves the blank test alone; the folder name is used with its spaces.
  if (dir == nullptr || !dir->is_string() || trimSpace(dir->get_ref<const std::string&>()).empty()) {
    return defaultFolder_;
  }
  return std::filesystem::path(dir->get<std::string>());
}

Status RCUHistory::save(RCUSession& session, SystemTime now) const {
  const std::filesystem::path dir = folder();
  if (Status made = makeDirs(dir); !made) return made;
  // A copy, so the session keeps its colons. The name has to begin with the MAC and a "_", since
  // list() reads the MAC back from there.
  std::string mac = session.MAC;
  std::erase(mac, ':');
  if (mac.empty()) mac = "UNKNOWN";
  std::string time = fileStamp(now);
  std::replace(time.begin(), time.end(), '-', '_');
  const std::filesystem::path path = dir / fmt::format("{}_{}_{}_{}.dat", mac, session.IP, time, session.ID);
  auto digest = writeRCURaw(path, session);
  if (!digest) return fail(digest.error());
  session.Path = path.string();
  session.RawSHA256 = *digest;
  return ok();
}

Result<std::vector<RCUHistoryFile>> RCUHistory::list() const { return list(folder()); }

Result<std::vector<RCUHistoryFile>> RCUHistory::list(const std::filesystem::path& dir) {
  std::vector<RCUHistoryFile> files;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec == std::errc::no_such_file_or_directory) return files;
  if (ec) return fail(statError(dir, ec));
  // On an error increment makes the iterator equal to the end, so the loop stops and ec is looked
  // at after it.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    const std::string ext = extensionOf(name);
    if (name.ends_with(kMetaSuffix) || (ext != ".dat" && ext != ".bin" && ext != ".json")) continue;
    std::error_code entryError;
    // An entry that cannot be examined, such as one deleted during the scan, is left out instead
    // of failing the list.
    if (entry.is_directory(entryError) || entryError) continue;
    if (entry.is_symlink(entryError) && !inside(dir, entry.path())) continue;
    const uintmax_t size = entry.file_size(entryError);
    if (entryError) continue;
    files.push_back({name, (dir / name).string(), name.substr(0, name.find('_')), int64_t(size)});
  }
  if (ec) return fail(statError(dir, ec));
  // Directory order is unspecified. Names compare by bytes, capitals before small letters, and the
  // saves of one MAC and IP come out by time.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  return files;
}

Result<RCUSession> RCUHistory::loadInside(const std::filesystem::path& dir, const std::string& path) {
  // Resolved again just before the read, as the entry may have changed since it was listed.
  if (!inside(dir, path)) return fail(kHistoryFileMissing);
  return loadRCUFile(path);
}

Result<RCUSession> RCUHistory::loadListed(const std::string& path) const {
  const std::filesystem::path dir = folder();
  auto files = list(dir);
  if (!files) return fail(files.error());
  // Compared as text, so another spelling of a listed file's path is refused.
  const bool listed = std::any_of(files->begin(), files->end(), [&](const auto& f) { return f.Path == path; });
  if (!listed) return fail(kHistoryFileMissing);
  return loadInside(dir, path);
}

Result<RCUSession> RCUHistory::loadAll(const std::string& mac) const {
  const std::filesystem::path dir = folder();
  auto files = list(dir);
  if (!files) return fail(files.error());
  std::string wanted = mac;
  std::erase(wanted, ':');
  for (char& c : wanted) c = char(std::toupper(static_cast<unsigned char>(c)));

  RCUSession merged;
  merged.ID = newSessionID();
  merged.Name = "全部历史文件";
  merged.Kind = "log";
  merged.Status = "已导入";
  merged.MAC = wanted;
  for (const RCUHistoryFile& f : *files) {
    std::string fileMac = f.MAC;
    for (char& c : fileMac) c = char(std::toupper(static_cast<unsigned char>(c)));
    // The whole MAC part has to match. A name without "_" has itself as MAC part and so normally
    // joins in only when no MAC is asked for.
    if (!wanted.empty() && fileMac != wanted) continue;
    auto loaded = loadInside(dir, f.Path);
    if (!loaded) return fail(loaded.error());
    // Just the records are merged; Raw and Segments stay empty, and each record's Offset still
    // refers to its own file.
    merged.Records->append(*loaded->Records);
  }
  return merged;
}
