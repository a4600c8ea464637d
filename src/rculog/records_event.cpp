#include "rculog/records_event.h"

#include <algorithm>
#include <vector>

#include "base/json.h"
#include "rculog/log_record.h"

namespace {

// Records per piece of the text: some 250 KB of it.
constexpr size_t kPieceRecords = 512;

// What the text is written from; shared by the source and its readers, which may outlive it.
struct Batch {
  std::string head;  // `[<session ID>,[`
  std::vector<LogFrame> frames;
  Bytes bytes;  // from the first frame's start to the last one's end
};

class TextReader : public EventTextSource::Reader {
 public:
  explicit TextReader(std::shared_ptr<const Batch> batch) : batch_(std::move(batch)) {}

  bool next(std::string& out) override {
    if (written_ == 0) out += batch_->head;
    const size_t end = std::min(batch_->frames.size(), written_ + kPieceRecords);
    for (; written_ < end; ++written_) {
      if (written_ > 0) out.push_back(',');
      appendRecordJson(out, decodeLogFrame(batch_->bytes, batch_->frames[written_]));
    }
    if (written_ < batch_->frames.size()) return true;
    out += "]]";
    return false;
  }

 private:
  const std::shared_ptr<const Batch> batch_;
  size_t written_ = 0;
};

class RecordsEventArgs : public EventTextSource {
 public:
  explicit RecordsEventArgs(std::shared_ptr<const Batch> batch) : batch_(std::move(batch)) {}
  std::unique_ptr<Reader> read() const override { return std::make_unique<TextReader>(batch_); }

 private:
  const std::shared_ptr<const Batch> batch_;
};

}  // namespace

std::shared_ptr<const EventTextSource> recordsEventArgs(const std::string& sessionID, ByteView fed,
                                                        std::span<const LogFrame> frames) {
  auto batch = std::make_shared<Batch>();
  batch->head.push_back('[');
  appendJsonString(batch->head, sessionID);
  batch->head += ",[";
  batch->frames.assign(frames.begin(), frames.end());
  if (!frames.empty()) {
    // Frames come in stream order.
    const uint32_t from = frames.front().At;
    const uint32_t to = frames.back().At + frames.back().Length;
    batch->bytes.assign(fed.begin() + from, fed.begin() + to);
    for (LogFrame& frame : batch->frames) frame.At -= from;
  }
  return std::make_shared<RecordsEventArgs>(std::move(batch));
}
