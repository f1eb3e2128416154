#include "install/archive_body.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "base/file_io.h"
#include "base/system_error.h"
#include "install/disk_space.h"
#include "platform/memory.h"
#include "platform/spool.h"

namespace veld {
namespace {

std::atomic<std::uint64_t> threshold_for_tests{0};

std::uint64_t threshold() {
  const std::uint64_t t = threshold_for_tests.load();
  return t != 0 ? t : kSpoolThreshold;
}

// The digest thread hashes at most this much between two looks at what has arrived, so that
// the body can move (grow, or go to the file) without waiting long.
constexpr std::uint64_t kDigestStep = std::uint64_t{8} << 20;
// What it reads back from the file at a time.
constexpr std::size_t kReadBack = std::size_t{1} << 20;
// How far ahead of the bytes kept the digest thread backs the memory they will land in, in
// steps of a large page: faulting it in is much of the cost of keeping a body in memory.
constexpr std::uint64_t kPrepareAhead = std::uint64_t{32} << 20;
constexpr std::uint64_t kPrepareStep = std::uint64_t{2} << 20;
// The first room for a body of unknown length.
constexpr std::uint64_t kFirstRoom = std::uint64_t{64} << 10;

}  // namespace

void ArchiveBody::set_threshold_for_tests(std::uint64_t bytes) {
  threshold_for_tests.store(bytes);
}

ArchiveBody::ArchiveBody(std::filesystem::path folder, bool digest)
    : folder_(std::move(folder)), digest_(digest) {}

ArchiveBody::~ArchiveBody() {
  abandon_digest();
  if (mapping_) munmap(mapping_, mapped_);
}

Status ArchiveBody::start_spool() {
  Result<UniqueFd> fd = open_spool_file(existing_ancestor(folder_));
  if (!fd) return std::move(fd).take_error();
  spool_ = std::move(*fd);
  return {};
}

Status ArchiveBody::begin(std::optional<std::uint64_t> length) {
  // Also a new start after a resume that did not fit: whatever came before goes.
  abandon_digest();
  sha_.reset();
  size_ = 0;
  published_ = hashed_ = prepared_ = 0;
  read_error_ = 0;
  inline_digest_ = false;
  memory_.reset();
  capacity_ = 0;
  spool_.reset();
  if (length && *length > threshold()) {
    if (Status s = check_room(existing_ancestor(folder_), *length); !s) return s;
    if (Status s = start_spool(); !s) return s;
  } else if (length && *length > 0) {
    memory_.reset(new (std::nothrow) char[static_cast<std::size_t>(*length)]);
    if (memory_) {
      capacity_ = *length;
      advise_large_buffer(memory_.get(), static_cast<std::size_t>(capacity_));
    } else if (Status s = start_spool(); !s) {
      return s;
    }
  }
  // Started once the body has its place; from now on only append() moves it, and only while
  // the thread is not reading it.
  if (digest_) {
    try {
      digester_ = std::thread([this] { hash_behind(); });
    } catch (const std::system_error&) {
      inline_digest_ = true;  // no thread to be had: the bytes are hashed as they are kept
    }
  }
  return {};
}

Status ArchiveBody::grow(std::uint64_t needed) {
  const std::uint64_t room = std::max({needed, std::min(capacity_ * 2, threshold()), kFirstRoom});
  std::unique_ptr<char[]> larger(new (std::nothrow) char[static_cast<std::size_t>(room)]);
  if (!larger) return os_failure(ENOMEM);
  advise_large_buffer(larger.get(), static_cast<std::size_t>(room));
  const std::unique_lock lock = hold_digest();
  if (size_ > 0) std::memcpy(larger.get(), memory_.get(), static_cast<std::size_t>(size_));
  memory_ = std::move(larger);
  capacity_ = room;
  prepared_ = size_;
  return {};
}

Status ArchiveBody::append(std::string_view bytes) {
  if (bytes.empty()) return {};
  // Hashed while the bytes are still in the processor's cache, when there is no thread to
  // hash them behind.
  if (inline_digest_) sha_.update(bytes);
  if (!spool_ && size_ + bytes.size() > capacity_) {
    if (size_ + bytes.size() > threshold()) {
      // A body without a length outgrew memory: what came so far moves to the file, where
      // the digest thread goes on reading it from the same offset.
      const std::unique_lock lock = hold_digest();
      if (Status s = start_spool(); !s) return s;
      if (const int e = write_all(spool_.get(), {memory_.get(), static_cast<std::size_t>(size_)});
          e != 0) {
        return os_failure(e);
      }
      memory_.reset();
      capacity_ = 0;
    } else if (Status s = grow(size_ + bytes.size()); !s) {
      return s;
    }
  }
  if (spool_) {
    if (const int e = write_all(spool_.get(), bytes); e != 0) return os_failure(e);
  } else {
    std::memcpy(memory_.get() + size_, bytes.data(), bytes.size());
  }
  size_ += bytes.size();
  publish();
  return {};
}

void ArchiveBody::publish() {
  if (!digester_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    published_ = size_;
  }
  changed_.notify_all();
}

void ArchiveBody::hash_behind() {
  std::unique_ptr<char[]> read_back;
  std::unique_lock lock(mutex_);
  // Memory not yet written that it may back now: in memory only, and not too far ahead.
  const auto to_prepare = [this] {
    const std::uint64_t from = std::max(prepared_, published_);
    const std::uint64_t until = std::min(capacity_, published_ + kPrepareAhead);
    return !spool_ && memory_ && from < until ? std::min(until - from, kPrepareStep) : 0;
  };
  for (;;) {
    changed_.wait(lock, [&] {
      return abandoning_ || finishing_ || published_ > hashed_ || to_prepare() > 0;
    });
    if (abandoning_ || (finishing_ && published_ == hashed_)) return;
    if (published_ == hashed_) {
      const std::uint64_t from = std::max(prepared_, published_);
      const std::uint64_t n = to_prepare();
      char* at = memory_.get() + from;
      prepared_ = from + n;
      reading_ = true;
      lock.unlock();
      prepare_for_writing(at, static_cast<std::size_t>(n));
      lock.lock();
      reading_ = false;
      changed_.notify_all();
      continue;
    }
    const std::uint64_t from = hashed_;
    std::uint64_t n = std::min(published_ - from, kDigestStep);
    const char* at = nullptr;
    const int fd = spool_.get();
    if (spool_) {
      n = std::min<std::uint64_t>(n, kReadBack);
    } else {
      at = memory_.get() + from;
    }
    reading_ = true;
    lock.unlock();
    int error = 0;
    if (at) {
      sha_.update({at, static_cast<std::size_t>(n)});
    } else {
      if (!read_back) read_back.reset(new (std::nothrow) char[kReadBack]);
      error =
          read_back ? read_all_at(fd, read_back.get(), static_cast<std::size_t>(n), from) : ENOMEM;
      if (error == 0) sha_.update({read_back.get(), static_cast<std::size_t>(n)});
    }
    lock.lock();
    reading_ = false;
    changed_.notify_all();
    if (error != 0) {
      read_error_ = error;
      return;
    }
    hashed_ = from + n;
  }
}

std::unique_lock<std::mutex> ArchiveBody::hold_digest() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !reading_; });
  return lock;
}

void ArchiveBody::stop_digester(bool ArchiveBody::*reason) {
  if (!digester_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    this->*reason = true;
  }
  changed_.notify_all();
  digester_.join();
}

Status ArchiveBody::finish_digest() {
  stop_digester(&ArchiveBody::finishing_);
  if (read_error_ != 0) return os_failure(read_error_);
  return {};
}

void ArchiveBody::abandon_digest() {
  stop_digester(&ArchiveBody::abandoning_);
  abandoning_ = finishing_ = reading_ = false;
}

Result<std::string_view> ArchiveBody::bytes() {
  if (Status s = finish_digest(); !s) return std::move(s).take_error();
  if (!spool_) return std::string_view(memory_.get(), static_cast<std::size_t>(size_));
  if (mapping_) return std::string_view(static_cast<const char*>(mapping_), mapped_);
  if (size_ == 0) return std::string_view();
  void* at = mmap(nullptr, size_, PROT_READ, MAP_SHARED, spool_.get(), 0);
  if (at == MAP_FAILED) return os_failure(errno);
  mapping_ = at;
  mapped_ = size_;
  return std::string_view(static_cast<const char*>(mapping_), mapped_);
}

std::string ArchiveBody::digest_hex() {
  if (!digest_ || !finish_digest()) return {};
  return sha_.hex();
}

}  // namespace veld
