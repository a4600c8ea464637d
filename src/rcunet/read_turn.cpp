#include "rcunet/read_turn.h"

ReadTurn::ReadTurn(size_t bufferBytes, std::chrono::milliseconds linger) : linger_(linger), buffer_(bufferBytes) {}

bool ReadTurn::readerTake(std::stop_token stop) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (ended_ || stop.stop_requested()) return false;
    const auto now = Clock::now();
    if (holder_ == Holder::Nobody && (!yielded_ || askedBack_ || now - freedAt_ >= linger_)) {
      holder_ = Holder::Reader;
      yielded_ = false;
      askedBack_ = false;
      return true;
    }
    // A request that took the turn meanwhile reads for everyone; it asks the reader back itself
    // if others still wait when it stops.
    if (holder_ == Holder::Request) askedBack_ = false;
    // Requests give the turn back without a wake-up: the reader looks again when the turn could
    // have lingered long enough.
    const auto lookAgain = holder_ == Holder::Nobody ? freedAt_ + linger_ : now + linger_;
    wake_.wait_until(lock, stop, lookAgain, [&] { return askedBack_ || ended_; });
  }
}

void ReadTurn::readerYield() {
  std::lock_guard lock(mu_);
  holder_ = Holder::Nobody;
  yielded_ = true;
  freedAt_ = Clock::now();
}

bool ReadTurn::tryTake() {
  std::lock_guard lock(mu_);
  if (ended_ || holder_ != Holder::Nobody) return false;
  holder_ = Holder::Request;
  return true;
}

void ReadTurn::release(bool othersWaiting) {
  {
    std::lock_guard lock(mu_);
    holder_ = Holder::Nobody;
    freedAt_ = Clock::now();
    if (!othersWaiting) return;
    askedBack_ = true;
  }
  wake_.notify_all();
}

void ReadTurn::end() {
  {
    std::lock_guard lock(mu_);
    ended_ = true;
  }
  wake_.notify_all();
}
