#include "install/archive_body.h"

#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <new>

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

}  // namespace

void ArchiveBody::set_threshold_for_tests(std::uint64_t bytes) {
  threshold_for_tests.store(bytes);
}

ArchiveBody::ArchiveBody(std::filesystem::path folder, bool digest)
    : folder_(std::move(folder)), digest_(digest) {}

ArchiveBody::~ArchiveBody() {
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
  sha_.reset();
  size_ = 0;
  std::string().swap(memory_);
  spool_.reset();
  if (length && *length > threshold()) {
    if (Status s = check_room(existing_ancestor(folder_), *length); !s) return s;
    return start_spool();
  }
  if (length) {
    try {
      memory_.reserve(static_cast<std::size_t>(*length));
    } catch (const std::bad_alloc&) {
      return start_spool();
    }
    advise_large_buffer(memory_.data(), memory_.capacity());
  }
  return {};
}

Status ArchiveBody::append(std::string_view bytes) {
  // Digested while the bytes are still in the processor's cache.
  if (digest_) sha_.update(bytes);
  if (!spool_ && size_ + bytes.size() > threshold()) {
    // A body without a length outgrew memory: what came so far moves to the file.
    if (Status s = start_spool(); !s) return s;
    if (const int e = write_all(spool_.get(), memory_); e != 0) return os_failure(e);
    std::string().swap(memory_);
  }
  if (spool_) {
    if (const int e = write_all(spool_.get(), bytes); e != 0) return os_failure(e);
  } else {
    try {
      memory_.append(bytes);
    } catch (const std::bad_alloc&) {
      return os_failure(ENOMEM);
    }
  }
  size_ += bytes.size();
  return {};
}

Result<std::string_view> ArchiveBody::bytes() {
  if (!spool_) return std::string_view(memory_);
  if (mapping_) return std::string_view(static_cast<const char*>(mapping_), mapped_);
  if (size_ == 0) return std::string_view();
  void* at = mmap(nullptr, size_, PROT_READ, MAP_SHARED, spool_.get(), 0);
  if (at == MAP_FAILED) return os_failure(errno);
  mapping_ = at;
  mapped_ = size_;
  return std::string_view(static_cast<const char*>(mapping_), mapped_);
}

std::string ArchiveBody::digest_hex() {
  return digest_ ? sha_.hex() : std::string();
}

}  // namespace veld
