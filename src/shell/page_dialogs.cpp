/*
 * Lets code on the program's machine ask a connected browser page for a path and blocks the asking
 * thread until it gets one. ask() registers a Pending under a fresh id in open_, emits the request
 * and waits on changed_; the page comes back through answer() with a path, or through upload()
 * with the chunks of a file. Every ending goes through finishLocked(), which stores the result,
 * removes the id and wakes the waiters, so the first answer wins and later ones find nothing open.
 * mu_ guards the table of open choosers, while each chooser's own uploadMu guards its file during
 * slow disk work.
 */
#include "shell/page_dialogs.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/digest.h"
#include "base/time_format.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

// How often a waiting chooser checks that some page is still there to answer it.
constexpr auto kPagePoll = std::chrono::milliseconds(500);
// A folder listing stops here: enough for any folder a user picks from by eye.
constexpr size_t kMaxListedEntries = 5000;
constexpr size_t kMaxFileNameBytes = 200;

constexpr char kNotOpen[] = "该对话框已关闭";
constexpr char kBadUpload[] = "上传数据格式错误";
constexpr char kUploadGap[] = "上传数据不连续，请重新选择文件";
constexpr char kNoUploadHere[] = "该对话框不接收上传文件";

std::string systemText(const std::error_code& ec) { return ec.message(); }

// "32 MiB", or bytes below one MiB.
std::string sizeText(uint64_t bytes) {
  // Only whole multiples are shown in MiB: 33554432 gives "32 MiB", while 1572864 (one and a half)
  // is shown in bytes.
  constexpr uint64_t kMiB = 1024 * 1024;
  if (bytes >= kMiB && bytes % kMiB == 0) return formatMessage("%d MiB", int64_t(bytes / kMiB));
  return formatMessage("%d 字节", int64_t(bytes));
}

// Removes the upload folders of `root` beyond the `keep` newest (by the time they were written).
// Best effort: a copy that cannot be removed now is tried again after the next upload.
void pruneUploads(const fs::path& root, size_t keep) {
  std::error_code ec;
  std::vector<std::pair<fs::file_time_type, fs::path>> folders;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    if (entry.is_directory(ec)) folders.emplace_back(entry.last_write_time(ec), entry.path());
  }
  if (folders.size() <= keep) return;
  // Newest first, so the tail is what goes: with 18 folders and keep 16, the entries at index 16
  // and 17 are removed.
  std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = keep; i < folders.size(); ++i) fs::remove_all(folders[i].second, ec);
}

}  // namespace

void to_json(Json& j, const FolderEntry& e) { j = Json{{"Folder", e.Folder}, {"Name", e.Name}}; }

void to_json(Json& j, const FolderListing& l) {
  j = Json{{"Entries", l.Entries}, {"Parent", l.Parent}, {"Path", l.Path}};
}

Result<FolderListing> listFolder(const std::string& path) {
  fs::path folder = path;
  if (path.empty()) {
    const char* home = std::getenv("HOME");
    folder = home != nullptr && home[0] == '/' ? fs::path(home) : fs::path("/");
  }
  if (!folder.is_absolute()) return fail(formatMessage("请输入完整路径：%s", path));
  folder = folder.lexically_normal();
  // The root has no relative path, so "/" stays as it is.
  if (folder.has_relative_path() && !folder.has_filename()) folder = folder.parent_path();  // "/a/b/" → "/a/b"

  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return fail(formatMessage("无法打开文件夹 %s：%s", folder.string(), systemText(ec)));
  FolderListing listing{.Path = folder.string(), .Parent = folder == folder.root_path() ? "" : folder.parent_path().string()};
  // The limit applies before sorting and skips hidden names, so a huge folder yields the first
  // 5000 visible entries in directory order, not the first by name.
  for (; it != fs::directory_iterator() && listing.Entries.size() < kMaxListedEntries; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code typeError;
    // is_directory follows links, so a link to a folder is listed as a folder; a dangling link is
    // listed as a file instead of throwing.
    listing.Entries.push_back(FolderEntry{.Name = name, .Folder = it->is_directory(typeError)});
  }
  std::sort(listing.Entries.begin(), listing.Entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
    if (a.Folder != b.Folder) return a.Folder;
    return a.Name < b.Name;
  });
  return listing;
}

Result<std::string> uploadFileName(std::string_view name) {
  // Both slashes count because the browser's machine may use either: "C:\fw\a.bin" becomes
  // "a.bin".
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string out;
  for (char c : name) {
    // Without the cast, bytes of UTF-8 names would be negative where char is signed, and would be
    // dropped as control characters.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
  }
  if (out.size() > kMaxFileNameBytes) out.erase(0, out.size() - kMaxFileNameBytes);  // keep the extension
  // Checked after the filtering, because removing control characters can itself leave "" or "..".
  // Either would make the path name a folder instead of a file in it.
  if (out.empty() || out == "." || out == "..") return fail("上传的文件名无效");
  return out;
}

// One chooser waiting for its page. The upload members belong to the one upload under way and
// are guarded by uploadMu; `result` is guarded by the PageDialogs' mu_.
struct PageDialogs::Pending {
  // Set before the chooser enters open_ and not changed afterwards, so it is read without a lock.
  std::string kind;  // "open", "save" or "folder"
  std::optional<Result<std::string>> result;

  std::mutex uploadMu;
  fs::path uploadPath;
  std::unique_ptr<WritableFile> uploadFile;
  uint64_t uploaded = 0;
};

PageDialogs::PageDialogs(Options options) : options_(std::move(options)) {}

PageDialogs::~PageDialogs() { closeAll(); }

Result<std::string> PageDialogs::openFile(const FileDialogOptions& options) { return ask("open", options); }
Result<std::string> PageDialogs::saveFile(const FileDialogOptions& options) { return ask("save", options); }
Result<std::string> PageDialogs::chooseFolder(const FileDialogOptions& options) { return ask("folder", options); }
Result<std::string> PageDialogs::messageBox(const MessageBoxOptions& options) {
  return options_.messageBoxes->messageBox(options);
}

Result<std::string> PageDialogs::ask(std::string_view kind, const FileDialogOptions& options) {
  if (options_.pages() == 0) return std::string();  // nobody to ask: as if cancelled
  auto pending = std::make_shared<Pending>();
  pending->kind = std::string(kind);
  int64_t id = 0;
  {
    std::lock_guard lock(mu_);
    if (closed_) return std::string();
    id = nextId_++;
    // Registered before the request is emitted, so that even an immediate answer finds the id.
    open_[id] = pending;
  }
  Json filters = Json::array();
  for (const FileFilter& f : options.filters) filters.push_back(Json{{"Name", f.displayName}, {"Pattern", f.pattern}});
  options_.emit("dialog-request", Json::array({Json{{"DefaultDirectory", options.defaultDirectory},
                                                    {"DefaultName", options.defaultFilename},
                                                    {"Filters", filters},
                                                    {"ID", id},
                                                    {"Kind", kind},
                                                    {"Title", options.title}}}));

  std::unique_lock lock(mu_);
  while (!pending->result) {
    changed_.wait_for(lock, kPagePoll);
    if (pending->result) break;
    // pages() is called without mu_, so an answer can arrive meanwhile. In that case
    // finishLocked() below finds the id gone and leaves the real answer in place.
    lock.unlock();
    const bool noPage = options_.pages() == 0;
    lock.lock();
    if (noPage) finishLocked(id, std::string());
  }
  Result<std::string> result = std::move(*pending->result);
  lock.unlock();
  options_.emit("dialog-done", Json::array({id}));
  return result;
}

bool PageDialogs::finishLocked(int64_t id, Result<std::string> result) {
  auto it = open_.find(id);
  if (it == open_.end()) return false;
  it->second->result = std::move(result);
  // The waiting ask() holds its own shared_ptr, so the result outlives this erase.
  open_.erase(it);
  // All choosers share one condition variable; waking a single waiter could pick the wrong one.
  changed_.notify_all();
  return true;
}

Status PageDialogs::answer(int64_t id, const std::string& path) {
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard lock(mu_);
    auto it = open_.find(id);
    if (it == open_.end()) return fail(kNotOpen);
    pending = it->second;
  }
  if (!path.empty()) {
    // An open chooser takes only "" here, which cancels it; its path has to come from upload().
    if (pending->kind == "open") return fail("请选择要上传的文件");
    const fs::path chosen(path);
    if (!chosen.is_absolute() || !chosen.has_filename()) return fail(formatMessage("请输入完整路径：%s", path));
    std::error_code ec;
    // A folder answer must exist itself, a save answer only needs its parent: "/home/u/a.cfg"
    // checks "/home/u". A refusal leaves the chooser open, so the page can send another path.
    const fs::path folder = pending->kind == "folder" ? chosen : chosen.parent_path();
    if (!fs::is_directory(folder, ec)) return fail(formatMessage("文件夹不存在：%s", folder.string()));
    if (pending->kind == "save" && fs::is_directory(chosen, ec)) return fail(formatMessage("这是一个文件夹：%s", path));
  }
  std::lock_guard lock(mu_);
  // The disk checks ran without mu_, so the chooser may have been answered or closed since the
  // lookup.
  if (!finishLocked(id, path)) return fail(kNotOpen);
  return ok();
}

Status PageDialogs::upload(int64_t id, const std::string& name, uint64_t offset, const std::string& base64, bool last) {
  auto bytes = base64Decode(base64);
  if (!bytes) return fail(kBadUpload);
  if (bytes->size() > kMaxChunkBytes) return fail(kBadUpload);
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard lock(mu_);
    auto it = open_.find(id);
    if (it == open_.end()) return fail(kNotOpen);
    pending = it->second;
  }
  if (pending->kind != "open") return fail(kNoUploadHere);

  // Chunks of one dialog are handled one at a time, without holding up other dialogs. Lock order
  // is uploadMu first, then mu_ at the end; taking uploadMu while holding mu_ could deadlock.
  std::lock_guard up(pending->uploadMu);
  auto discard = [&] {
    pending->uploadFile.reset();
    if (!pending->uploadPath.empty()) {
      (void)removeFile(pending->uploadPath);
      std::error_code ec;
      // Removes the folder only when it is empty.
      fs::remove(pending->uploadPath.parent_path(), ec);  // the copy's own folder, now empty
    }
    pending->uploadPath.clear();
    pending->uploaded = 0;
  };
  // An empty file is a single empty chunk with offset 0 and last set; it passes through all the
  // steps below.
  if (offset == 0) {
    discard();  // a new file chosen in the same dialog starts over
    auto fileName = uploadFileName(name);
    if (!fileName) return fail(fileName.error());
    // The id keeps the folders of different dialogs apart even when their stamps are equal, so
    // each copy can keep its own file name.
    const fs::path folder = options_.uploadRoot / formatMessage("%s-%d", fileStamp(), id);
    if (Status made = makeDirs(options_.uploadRoot, 0700); !made) return made;
    if (Status made = makeDirs(folder, 0700); !made) return made;
    auto file = openWritable(folder / *fileName, OpenMode::Truncate, 0600);
    if (!file) return fail(file.error());
    pending->uploadPath = folder / *fileName;
    pending->uploadFile = std::move(*file);
  } else if (!pending->uploadFile || offset != pending->uploaded) {
    // After one chunk of 1048576 bytes the next offset must be 1048576. A mismatch keeps what was
    // written, so the expected chunk can still follow.
    return fail(kUploadGap);
  }
  // Tested before writing, so the copy never grows past the limit; a file of exactly the limit is
  // accepted.
  if (pending->uploaded + bytes->size() > options_.maxUploadBytes) {
    discard();
    return fail(formatMessage("文件超过 %s，无法上传", sizeText(options_.maxUploadBytes)));
  }
  if (Status written = pending->uploadFile->write(*bytes); !written) {
    discard();
    return written;
  }
  pending->uploaded += bytes->size();
  if (!last) return ok();
  // Closed before the chooser is answered, so a failure reported by close() reaches the page and
  // the waiting caller is not handed a path to an unfinished copy.
  Status closed = pending->uploadFile->close();
  pending->uploadFile.reset();
  if (!closed) {
    discard();
    return closed;
  }
  pruneUploads(options_.uploadRoot, options_.keptUploads);
  std::lock_guard lock(mu_);
  if (!finishLocked(id, pending->uploadPath.string())) return fail(kNotOpen);
  return ok();
}

void PageDialogs::closeAll() {
  std::lock_guard lock(mu_);
  // Set under the same lock that ask() registers under, so no chooser can slip in after the loop
  // has emptied open_.
  closed_ = true;
  while (!open_.empty()) finishLocked(open_.begin()->first, std::string());
}

void bindPageDialogMethods(MethodTable& table, PageDialogs& dialogs) {
  table.bind("DialogAnswer", [&dialogs](int64_t id, std::string path) { return dialogs.answer(id, path); });
  table.bind("DialogUpload", [&dialogs](int64_t id, std::string name, uint64_t offset, std::string data, bool last) {
    return dialogs.upload(id, name, offset, data, last);
  });
  // Captures nothing: listing depends only on the path and works whether or not a chooser is open.
  table.bind("DialogListFolder", [](std::string path) { return listFolder(path); });
}
