/*
 * Counts each raise before calling a copy of the wake function, so a woken waiter reads the new
 * count.
 */
#include "cli/interrupt.h"

#include <utility>

void Interrupt::raise() {
  count_.fetch_add(1);
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    wake = wake_;
  }
  if (wake) wake();
}

void Interrupt::onRaise(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  wake_ = std::move(wake);
}
