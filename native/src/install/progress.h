// How far each download in this process has come, for the page (and the runner) to poll.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>

namespace veld {

struct DownloadProgress {
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;  // the Content-Length, when the answer gave one
};

// One download in flight: listed while the object lives, gone on every way out of the install.
// Two downloads of one slug at once are both listed; the later one is reported.
class ProgressEntry {
 public:
  explicit ProgressEntry(std::string slug);
  ~ProgressEntry();
  ProgressEntry(const ProgressEntry&) = delete;
  ProgressEntry& operator=(const ProgressEntry&) = delete;

  // Cheap enough to call for every chunk that arrives.
  void update(std::uint64_t received, std::optional<std::uint64_t> total);

  struct Slot {
    std::string slug;
    DownloadProgress progress;
  };

 private:
  std::list<Slot>::iterator slot_;
};

// The slug's download in flight, or nothing when none is.
std::optional<DownloadProgress> download_progress(std::string_view slug);

}  // namespace veld
