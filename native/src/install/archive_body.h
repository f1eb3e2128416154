// Where a downloaded archive is kept while it is checked and extracted: in memory when it is
// small, else in an unnamed file on the VST3 folder's volume, mapped read-only once complete.
// Either way its digest is computed as the bytes arrive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/sha256.h"
#include "base/unique_fd.h"
#include "hub/client.h"

namespace veld {

// Bodies larger than this (announced, or grown to it) go to the unnamed file.
inline constexpr std::uint64_t kSpoolThreshold = std::uint64_t{256} << 20;

class ArchiveBody final : public BodySink {
 public:
  // folder: where a large body goes (the VST3 folder, or its nearest existing ancestor, so
  // that nothing is created before the download succeeds). digest: whether to compute it.
  ArchiveBody(std::filesystem::path folder, bool digest);
  ~ArchiveBody() override;
  ArchiveBody(const ArchiveBody&) = delete;
  ArchiveBody& operator=(const ArchiveBody&) = delete;

  // An announced length above the threshold is checked against the volume's free space
  // ("Not enough free space on ..."), before anything is written.
  Status begin(std::optional<std::uint64_t> length) override;
  Status append(std::string_view bytes) override;

  // The whole body, once the download has ended; valid while this lives.
  Result<std::string_view> bytes();
  // The digest of the whole body (lower-case hex), or empty when none was asked for.
  std::string digest_hex();
  bool spooled() const { return static_cast<bool>(spool_); }

  // For tests: bodies above this go to the file instead (0 puts the default back).
  static void set_threshold_for_tests(std::uint64_t bytes);

 private:
  Status start_spool();

  std::filesystem::path folder_;
  bool digest_;
  Sha256 sha_;
  std::string memory_;
  UniqueFd spool_;
  std::uint64_t size_ = 0;
  void* mapping_ = nullptr;
  std::size_t mapped_ = 0;
};

}  // namespace veld
