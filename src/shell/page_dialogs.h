// Serve mode's file choosers, answered by the page in the browser. The browser may run on
// another machine than the program (an SSH tunnel), so:
//   - an open dialog takes a file from the user's machine: the page uploads it in chunks into a
//     private folder of the program (<program dir>/uploads, mode 0700), and the chooser answers
//     the path of that copy, under its own file name (the newest kKeptUploads copies are kept);
//   - a save or folder dialog is a dialog of the page that lists the program machine's folders
//     (DialogListFolder) and answers the path the user chose there.
// A chooser asks through the event "dialog-request" [{ID, Kind, Title, DefaultDirectory,
// DefaultName, Filters: [{Name, Pattern}]}] and waits; "dialog-done" [ID] tells every page that
// it has its answer (another tab answered, or it was cancelled). A chooser opened while no page
// is connected, or whose pages all go away, answers "cancelled" (""); so does every chooser
// still open at shut-down (closeAll). Message boxes are not asked here.
//
// The page's methods (bindPageDialogMethods):
//   DialogAnswer(id, path)                      → null; "" cancels; a save or folder answer
//   DialogUpload(id, name, offset, data, last)  → null; `data` Base64, at most kMaxChunkBytes
//                                                  decoded; `offset` = bytes already sent; the
//                                                  last chunk answers the open dialog
//   DialogListFolder(path)                      → {Path, Parent, Entries: [{Name, Folder}]};
//                                                  "" lists the user's home folder
//
// Thread rules: every method may be called from any thread; the choosers block their caller
// until the answer comes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/method_table.h"
#include "base/error.h"
#include "base/json.h"
#include "platform/dialogs.h"

// One entry of a folder listing.
struct FolderEntry {
  std::string Name;
  bool Folder = false;
};
void to_json(Json& j, const FolderEntry& e);

struct FolderListing {
  std::string Path;    // the folder, absolute and normalised
  std::string Parent;  // its parent; "" at the root
  std::vector<FolderEntry> Entries;  // folders first, then files, each by name; hidden ones left out
};
void to_json(Json& j, const FolderListing& l);

// The folder `path` ("" = the user's home folder) as the save and folder dialogs show it.
Result<FolderListing> listFolder(const std::string& path);

// The name an uploaded file is kept under: the last component of `name` (either slash), with
// control characters removed; refused when nothing usable is left.
Result<std::string> uploadFileName(std::string_view name);

class PageDialogs : public Dialogs {
 public:
  // Firmware and configuration files are at most a few MiB: anything larger is refused.
  static constexpr uint64_t kMaxUploadBytes = 32 * 1024 * 1024;
  static constexpr size_t kMaxChunkBytes = 1024 * 1024;
  // Uploaded copies stay while a setting may still name them (the firmware or configuration
  // file last chosen); beyond the newest few they are removed, so the folder cannot grow for
  // ever in a program that runs for months.
  static constexpr size_t kKeptUploads = 16;

  struct Options {
    std::filesystem::path uploadRoot;  // the private folder for uploads
    std::function<void(std::string_view name, const Json& args)> emit;
    std::function<size_t()> pages;     // how many pages are connected now
    Dialogs* messageBoxes = nullptr;   // answers messageBox(); required
    uint64_t maxUploadBytes = kMaxUploadBytes;
    size_t keptUploads = kKeptUploads;
  };
  explicit PageDialogs(Options options);
  ~PageDialogs() override;

  Result<std::string> openFile(const FileDialogOptions& options) override;
  Result<std::string> saveFile(const FileDialogOptions& options) override;
  Result<std::string> chooseFolder(const FileDialogOptions& options) override;
  Result<std::string> messageBox(const MessageBoxOptions& options) override;

  // The page's answers (see above).
  Status answer(int64_t id, const std::string& path);
  Status upload(int64_t id, const std::string& name, uint64_t offset, const std::string& base64, bool last);

  // Answers every open chooser "cancelled" and every later one at once.
  void closeAll();

 private:
  struct Pending;

  Result<std::string> ask(std::string_view kind, const FileDialogOptions& options);
  // Ends `id` with `result` (mu_ held); false when it is not open.
  bool finishLocked(int64_t id, Result<std::string> result);

  const Options options_;
  std::mutex mu_;
  std::condition_variable changed_;
  int64_t nextId_ = 1;                                  // guarded by mu_
  bool closed_ = false;                                 // guarded by mu_
  std::map<int64_t, std::shared_ptr<Pending>> open_;    // guarded by mu_
};

// Binds DialogAnswer, DialogUpload and DialogListFolder to `dialogs`, which must outlive `table`.
void bindPageDialogMethods(MethodTable& table, PageDialogs& dialogs);
