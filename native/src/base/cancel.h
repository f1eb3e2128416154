// Cancelling one piece of work in flight, as opposed to the application's quit
// (base/shutdown.h), which ends all of it.
#pragma once

#include <functional>
#include <mutex>

namespace veld {

// Set once by whoever cancels, read by the work. A wait registers a wake-up for as long as it
// waits, so that a cancel ends it at once instead of at its next time-out. Safe from any
// thread.
class CancelFlag {
 public:
  CancelFlag() = default;
  CancelFlag(const CancelFlag&) = delete;
  CancelFlag& operator=(const CancelFlag&) = delete;

  // Sets the flag and runs the registered wake-up, if any; later calls do nothing more.
  void cancel() noexcept;
  bool cancelled() const noexcept;

  // Registers wake for as long as it lives. Create it before testing cancelled(), so that a
  // cancel between the two is never missed. wake must be quick and must not throw.
  class Watch {
   public:
    Watch(CancelFlag& flag, std::function<void()> wake);
    ~Watch();  // after it returns, wake is no longer running and will not run
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

   private:
    CancelFlag& flag_;
  };

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::function<void()> wake_;
};

}  // namespace veld
