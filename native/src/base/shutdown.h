// The application's quit, as seen by work still in flight.
#pragma once

#include <functional>

namespace veld {

// Set once when the application quits: every in-flight HTTP request gives up promptly and
// later requests fail at once. Safe from any thread; calling it again does nothing more.
void request_shutdown() noexcept;
bool shutdown_requested() noexcept;

// Registers a wake-up for as long as it lives: request_shutdown() calls wake once, from its
// own thread, so that a wait can notice the quit at once instead of at its next time-out.
// wake must be quick and must not throw. Create the watch before testing
// shutdown_requested(), so that a quit between the two is never missed.
class ShutdownWatch {
 public:
  explicit ShutdownWatch(std::function<void()> wake);
  ~ShutdownWatch();  // after it returns, wake is no longer running and will not run
  ShutdownWatch(const ShutdownWatch&) = delete;
  ShutdownWatch& operator=(const ShutdownWatch&) = delete;

 private:
  friend void request_shutdown() noexcept;
  std::function<void()> wake_;
};

}  // namespace veld
