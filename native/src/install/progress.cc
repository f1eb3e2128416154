#include "install/progress.h"

#include <mutex>

namespace veld {
namespace {

// Held only to copy a few numbers, so pollers never hold up a download for long.
std::mutex table_mutex;
std::list<ProgressEntry::Slot>& table() {
  static std::list<ProgressEntry::Slot> slots;
  return slots;
}

}  // namespace

ProgressEntry::ProgressEntry(std::string slug) {
  ProgressEntry::Slot slot{std::move(slug), {}};
  const std::lock_guard lock(table_mutex);
  slot_ = table().insert(table().end(), std::move(slot));
}

ProgressEntry::~ProgressEntry() {
  const std::lock_guard lock(table_mutex);
  table().erase(slot_);
}

void ProgressEntry::update(std::uint64_t received, std::optional<std::uint64_t> total) {
  const std::lock_guard lock(table_mutex);
  slot_->progress = {received, total};
}

std::optional<DownloadProgress> download_progress(std::string_view slug) {
  const std::lock_guard lock(table_mutex);
  for (auto it = table().rbegin(); it != table().rend(); ++it) {
    if (it->slug == slug) return it->progress;
  }
  return std::nullopt;
}

}  // namespace veld
