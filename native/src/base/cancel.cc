#include "base/cancel.h"

namespace veld {

void CancelFlag::cancel() noexcept {
  const std::lock_guard lock(mutex_);
  if (cancelled_) return;
  cancelled_ = true;
  if (wake_) wake_();
}

bool CancelFlag::cancelled() const noexcept {
  const std::lock_guard lock(mutex_);
  return cancelled_;
}

CancelFlag::Watch::Watch(CancelFlag& flag, std::function<void()> wake) : flag_(flag) {
  const std::lock_guard lock(flag_.mutex_);
  flag_.wake_ = std::move(wake);
}

CancelFlag::Watch::~Watch() {
  // Taking the lock waits for a wake-up that is running now.
  const std::lock_guard lock(flag_.mutex_);
  flag_.wake_ = nullptr;
}

}  // namespace veld
