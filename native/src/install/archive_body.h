// Where a downloaded archive is kept while it is checked and extracted: in memory when it is
// small, else in an unnamed file on the VST3 folder's volume, mapped read-only once complete.
// Either way its digest is computed as the bytes arrive, on a thread of its own, so that it is
// ready soon after the last byte instead of costing a pass of its own or slowing the receipt.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.h"
#include "base/unique_fd.h"
#include "hub/client.h"
#include "platform/sha256.h"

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

  // The whole body, once the download has ended; valid while this lives. Waits for the digest
  // to catch up with the last byte.
  Result<std::string_view> bytes();
  // The digest of the whole body (lower-case hex), or empty when none was asked for.
  std::string digest_hex();
  bool spooled() const { return static_cast<bool>(spool_); }

  // For tests: bodies above this go to the file instead (0 puts the default back).
  static void set_threshold_for_tests(std::uint64_t bytes);

 private:
  Status start_spool();
  Status grow(std::uint64_t needed);
  // The digest thread: hashes what append() has published, in order, until told to finish;
  // while it waits for bytes, it backs the memory they will land in.
  void hash_behind();
  // Hands the bytes kept so far to the digest, starting its thread on first use.
  void publish();
  // Waits until every published byte is hashed and ends the thread; its read error, if any.
  Status finish_digest();
  // Ends the thread without hashing the rest (a new start, or the end of the body).
  void abandon_digest();
  // Sets `reason` (finishing_ or abandoning_) under the lock and waits for the thread to end.
  void stop_digester(bool ArchiveBody::*reason);
  // Returns with the lock held and the digest thread holding no pointer into the body, so
  // that the body may move.
  std::unique_lock<std::mutex> hold_digest();

  std::filesystem::path folder_;
  bool digest_;
  Sha256 sha_;
  std::unique_ptr<char[]> memory_;
  std::uint64_t capacity_ = 0;
  UniqueFd spool_;
  std::uint64_t size_ = 0;
  void* mapping_ = nullptr;
  std::size_t mapped_ = 0;

  // Shared with the digest thread, under mutex_; the body's storage changes only while the
  // thread is not reading it.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t published_ = 0;  // bytes the thread may hash
  std::uint64_t hashed_ = 0;     // bytes it has hashed
  std::uint64_t prepared_ = 0;   // memory backed ahead of the writes, while it had no bytes
  bool reading_ = false;         // it is hashing bytes it took from the body
  bool finishing_ = false;       // no more bytes come: hash the rest, then end
  bool abandoning_ = false;      // end at once
  int read_error_ = 0;           // reading the file back failed
  std::thread digester_;
  bool inline_digest_ = false;  // no thread could be had: append() hashes
};

}  // namespace veld
