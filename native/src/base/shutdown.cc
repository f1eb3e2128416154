/*
 * One process-wide atomic flag that request_shutdown sets and shutdown_requested reads; it is
 * never cleared.
 */
#include "base/shutdown.h"

#include <atomic>

namespace veld {
namespace {
std::atomic<bool> shutdown_flag{false};
}  // namespace

void request_shutdown() noexcept {
  shutdown_flag.store(true);
}
bool shutdown_requested() noexcept {
  return shutdown_flag.load();
}

}  // namespace veld
