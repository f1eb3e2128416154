#include "base/shutdown.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace veld {
namespace {

std::atomic<bool> requested{false};

// The watches alive now. Never destroyed, so that a thread still ending at process exit
// finds it intact.
struct Watches {
  std::mutex mutex;
  std::vector<ShutdownWatch*> list;
};
Watches& watches() {
  static Watches* all = new Watches;
  return *all;
}

}  // namespace

void request_shutdown() noexcept {
  // The flag first: a watch registered after the wake-ups below sees it when it checks.
  if (requested.exchange(true)) return;
  Watches& w = watches();
  std::lock_guard lock(w.mutex);
  for (ShutdownWatch* watch : w.list) watch->wake_();
}

bool shutdown_requested() noexcept {
  return requested.load();
}

ShutdownWatch::ShutdownWatch(std::function<void()> wake) : wake_(std::move(wake)) {
  Watches& w = watches();
  std::lock_guard lock(w.mutex);
  w.list.push_back(this);
}

ShutdownWatch::~ShutdownWatch() {
  Watches& w = watches();
  std::lock_guard lock(w.mutex);
  w.list.erase(std::find(w.list.begin(), w.list.end(), this));
}

}  // namespace veld
