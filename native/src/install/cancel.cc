#include "install/cancel.h"

#include <mutex>

namespace veld {
namespace {

std::mutex table_mutex;
// Never destroyed, so that a thread still ending at process exit finds it intact.
std::list<CancellableInstall*>& table() {
  static auto* installs = new std::list<CancellableInstall*>;
  return *installs;
}

}  // namespace

CancellableInstall::CancellableInstall(std::string slug) : slug_(std::move(slug)) {
  const std::lock_guard lock(table_mutex);
  slot_ = table().insert(table().end(), this);
}

CancellableInstall::~CancellableInstall() {
  const std::lock_guard lock(table_mutex);
  table().erase(slot_);
}

bool cancel_install(std::string_view slug) {
  const std::lock_guard lock(table_mutex);
  bool found = false;
  for (CancellableInstall* install : table()) {
    if (install->slug_ != slug) continue;
    install->flag().cancel();
    found = true;
  }
  return found;
}

}  // namespace veld
