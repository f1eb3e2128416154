#include "zip/zip_archive.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "base/file_io.h"
#include "base/system_error.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "zip/entry_name.h"
#include "zip/format.h"
#include "zip/zip_error.h"

namespace veld {
namespace {

using namespace zip_format;
using namespace zip_error;

// General-purpose flags that mean the data cannot be read without a password.
constexpr std::uint16_t kEncryptedFlags = 0x0001 | 0x0040 | 0x2000;

// Little-endian fields at an offset the caller has bounds-checked.
class Bytes {
 public:
  explicit Bytes(std::string_view b) : b_(b) {}
  std::size_t size() const { return b_.size(); }
  std::uint16_t u16(std::size_t at) const { return byte(at) | byte(at + 1) << 8; }
  std::uint32_t u32(std::size_t at) const {
    return u16(at) | static_cast<std::uint32_t>(u16(at + 2)) << 16;
  }
  std::uint64_t u64(std::size_t at) const {
    return u32(at) | static_cast<std::uint64_t>(u32(at + 4)) << 32;
  }
  std::string_view text(std::size_t at, std::size_t n) const { return b_.substr(at, n); }

 private:
  std::uint32_t byte(std::size_t at) const { return static_cast<std::uint8_t>(b_[at]); }
  std::string_view b_;
};

struct Directory {
  std::uint64_t count = 0;
  std::uint64_t offset = 0;  // as recorded, like every offset the archive holds
  std::uint64_t size = 0;
  std::uint64_t end = 0;  // where the end records begin; entries and their data lie before it
  // Bytes in front of the archive that its recorded offsets do not count (a self-extractor's
  // program, or data a tool put before the archive): the recorded offset plus the shift is
  // where the bytes are.
  std::uint64_t shift = 0;
};

// The ZIP64 end record, which lies before its locator. The locator's offset is taken when
// a record stands there; when not, data in front of the archive has moved it, and the
// record is the one that ends at the locator.
Result<std::size_t> find_end64(const Bytes& b, std::size_t locator) {
  auto is_record = [&](std::uint64_t at) {
    return at <= locator && locator - at >= kEnd64Size &&
           b.u32(static_cast<std::size_t>(at)) == kEnd64Signature;
  };
  const std::uint64_t recorded = b.u64(locator + 8);
  if (is_record(recorded)) return static_cast<std::size_t>(recorded);
  if (locator >= kEnd64Size && is_record(locator - kEnd64Size)) return locator - kEnd64Size;
  return invalid("ZIP64 end of central directory record not found");
}

Result<Directory> find_directory(const Bytes& b) {
  if (b.size() < kEndSize) return invalid("no end of central directory record");
  const std::size_t last = b.size() - kEndSize;
  const std::size_t first = last > 0xffff ? last - 0xffff : 0;
  std::size_t at = last + 1;
  for (std::size_t p = last + 1; p-- > first;) {
    if (b.u32(p) == kEndSignature && p + kEndSize + b.u16(p + 20) <= b.size()) {
      at = p;
      break;
    }
  }
  if (at > last) return invalid("no end of central directory record");

  std::uint32_t disk = b.u16(at + 4);
  std::uint32_t directory_disk = b.u16(at + 6);
  Directory d;
  std::uint64_t count_on_disk = b.u16(at + 8);
  d.count = b.u16(at + 10);
  d.size = b.u32(at + 12);
  d.offset = b.u32(at + 16);
  d.end = at;
  if (at >= kLocatorSize && b.u32(at - kLocatorSize) == kEnd64LocatorSignature) {
    const std::size_t locator = at - kLocatorSize;
    if (b.u32(locator + 4) != 0 || b.u32(locator + 16) > 1) {
      return unsupported("archives spanning several disks are not supported");
    }
    Result<std::size_t> record = find_end64(b, locator);
    if (!record) return std::move(record).take_error();
    const std::size_t r = *record;
    disk = b.u32(r + 16);
    directory_disk = b.u32(r + 20);
    count_on_disk = b.u64(r + 24);
    d.count = b.u64(r + 32);
    d.size = b.u64(r + 40);
    d.offset = b.u64(r + 48);
    d.end = r;
  }
  if (disk != 0 || directory_disk != 0 || count_on_disk != d.count) {
    return unsupported("archives spanning several disks are not supported");
  }
  if (d.size > d.end) return invalid("central directory lies outside the archive");
  // The directory ends where the end records begin, so where it really starts tells how far
  // the recorded offsets are off. When no directory header stands there but one stands at
  // the recorded offset, the offsets are right and something lies between the directory and
  // the end records.
  const std::uint64_t start = d.end - d.size;
  auto is_header = [&](std::uint64_t at) {
    return b.u32(static_cast<std::size_t>(at)) == kCentralSignature;
  };
  if (d.offset < start && d.count > 0 && (is_header(start) || !is_header(d.offset))) {
    d.shift = start - d.offset;
  }
  if (d.offset > d.end - d.shift || d.size > d.end - d.shift - d.offset) {
    return invalid("central directory lies outside the archive");
  }
  if (d.count > d.size / kCentralSize)
    return invalid("entry count does not fit the central directory");
  return d;
}

// Fills the 32-bit fields that hold the ZIP64 marker from the ZIP64 extra field, in its order.
Status read_zip64_extra(std::string_view extra, ZipArchiveEntry& e, std::uint64_t& local_offset,
                        bool size_marked, bool packed_marked, bool offset_marked) {
  const std::optional<std::string_view> field = find_extra_field(extra, kZip64ExtraId);
  if (!field) {
    if (size_marked || packed_marked || offset_marked) {
      return invalid("ZIP64 extra field is missing");
    }
    return {};
  }
  const Bytes f(*field);
  std::size_t at = 0;
  auto take = [&](std::uint64_t& into) {
    if (at + 8 > f.size()) return false;
    into = f.u64(at);
    at += 8;
    return true;
  };
  if ((size_marked && !take(e.size)) || (packed_marked && !take(e.compressed_size)) ||
      (offset_marked && !take(local_offset))) {
    return invalid("ZIP64 extra field is too short");
  }
  return {};
}

// Each entry's local record, from its header to the end of its data.
struct Span {
  std::uint64_t begin;
  std::uint64_t end;
  bool operator<(const Span& other) const { return begin < other.begin; }
};

// Records that share bytes let a small download expand to many times its size (every entry
// pointing at one large record); no packer writes them.
Status check_no_overlap(std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].begin < spans[i - 1].end) return invalid("entries overlap one another");
  }
  return {};
}

Result<std::vector<ZipArchiveEntry>> read_directory(const Bytes& b, const Directory& d) {
  std::vector<ZipArchiveEntry> entries;
  entries.reserve(d.count);
  std::vector<Span> spans;
  spans.reserve(d.count);
  auto at = static_cast<std::size_t>(d.shift + d.offset);
  const auto end = static_cast<std::size_t>(at + d.size);
  for (std::uint64_t i = 0; i < d.count; ++i) {
    if (end - at < kCentralSize || b.u32(at) != kCentralSignature) {
      return invalid("invalid central directory header");
    }
    const std::size_t name_length = b.u16(at + 28);
    const std::size_t extra_length = b.u16(at + 30);
    const std::size_t comment_length = b.u16(at + 32);
    if (end - at - kCentralSize < name_length + extra_length + comment_length) {
      return invalid("central directory header runs past the directory");
    }
    ZipArchiveEntry e;
    const std::uint16_t made_by = b.u16(at + 4);
    e.flags = b.u16(at + 8);
    e.method = b.u16(at + 10);
    e.crc32 = b.u32(at + 16);
    e.compressed_size = b.u32(at + 20);
    e.size = b.u32(at + 24);
    const std::uint32_t disk = b.u16(at + 34);
    const std::uint32_t external = b.u32(at + 38);
    std::uint64_t local = b.u32(at + 42);
    const std::string_view extra = b.text(at + kCentralSize + name_length, extra_length);
    e.name = entry_name(b.text(at + kCentralSize, name_length), e.flags, extra);
    if (Status s = read_zip64_extra(extra, e, local, e.size == 0xffffffff,
                                    e.compressed_size == 0xffffffff, local == 0xffffffff);
        !s) {
      return std::move(s).take_error();
    }
    if (disk != 0 && disk != 0xffff) {
      return unsupported("archives spanning several disks are not supported");
    }
    const unsigned host = made_by >> 8;
    if ((host == kHostUnix || host == kHostOsX) && (external >> 16) != 0) e.mode = external >> 16;
    // DOS and Windows packers may mark a folder by its attribute alone, without a trailing
    // slash. One that holds data is a file whatever its attribute says.
    const bool dos_attributes =
        host == kHostDos || host == kHostOs2Hpfs || host == kHostNtfs || host == kHostVfat;
    e.folder_attribute = dos_attributes && (external & kDosFolderAttribute) != 0 && e.size == 0;

    // The local header: its own name and extra field lengths decide where the data starts.
    // Offsets are checked as recorded, against the directory's recorded offset, and shifted
    // only to reach the bytes.
    if (local > d.offset || d.offset - local < kLocalSize ||
        b.u32(static_cast<std::size_t>(d.shift + local)) != kLocalSignature) {
      return invalid("invalid local file header");
    }
    const auto l = static_cast<std::size_t>(d.shift + local);
    const std::uint64_t data = local + kLocalSize + b.u16(l + 26) + b.u16(l + 28);
    if (data > d.offset || e.compressed_size > d.offset - data) {
      return invalid("entry data lies outside the archive");
    }
    e.data_offset = d.shift + data;
    spans.push_back({local, data + e.compressed_size});
    entries.push_back(std::move(e));
    at += kCentralSize + name_length + extra_length + comment_length;
  }
  if (Status s = check_no_overlap(std::move(spans)); !s) return std::move(s).take_error();
  return entries;
}

class CrcSink final : public OutputSink {
 public:
  explicit CrcSink(OutputSink& inner) : inner_(inner) {}
  Status write(std::string_view chunk) override {
    crc_ = libdeflate_crc32(crc_, chunk.data(), chunk.size());
    return inner_.write(chunk);
  }
  std::uint32_t crc() const { return crc_; }

 private:
  OutputSink& inner_;
  std::uint32_t crc_ = 0;
};

class StringSink final : public OutputSink {
 public:
  Status write(std::string_view chunk) override {
    text.append(chunk);
    return {};
  }
  std::string text;
};

class FileSink final : public OutputSink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  Status write(std::string_view chunk) override {
    if (const int e = write_all(fd_, chunk); e != 0) return io_failure(e);
    return {};
  }

 private:
  int fd_;
};

using Components = std::vector<std::string>;

// An entry name as path parts under the root: "." and empty parts dropped, ".." taking
// back the part before it. Absolute names, NUL bytes and climbs above the root are refused.
Result<Components> entry_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos || name.starts_with('/')) {
    return invalid("Invalid file path");
  }
  Components parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view part = name.substr(start, slash - start);
    if (part == "..") {
      if (parts.empty()) return invalid("Invalid file path");
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    start = slash + 1;
  }
  return parts;
}

// The reason for refusing to go through a link: its text leaves its own folder tree, or
// it stays inside but is a link all the same.
Error link_refusal(std::string_view target) {
  if (target.starts_with('/')) return invalid("Invalid symlink target path");
  Result<Components> inside = entry_path(target);
  return invalid(inside ? "Invalid base path" : "Invalid symlink target path");
}

// The text of the link at parent/name, empty when it cannot be read; nothing when no link
// is there.
std::optional<std::string> link_text(int parent, const std::string& name) {
  struct stat st;
  if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
    return std::nullopt;
  }
  char buffer[PATH_MAX];
  const ssize_t n = readlinkat(parent, name.c_str(), buffer, sizeof buffer);
  return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

// Walks folders from the root with openat, never following a link. The last folders of
// the walk stay open, since entries of one folder usually follow each other, but never
// more than kKept of them: an archive's depth must not use up the process's descriptors.
class FolderWalker {
 public:
  explicit FolderWalker(UniqueFd root) : root_(std::move(root)) {}

  // The folder that holds the first `depth` parts, made when missing if create is set.
  Result<int> open(const Components& parts, std::size_t depth, bool create) {
    std::size_t common = 0;
    while (common < depth && common < names_.size() && names_[common] == parts[common]) ++common;
    names_.resize(common);
    fds_.resize(common);
    // Open folders form the tail of the chain; a shared folder above it is walked to again.
    if (common > 0 && !fds_[common - 1]) {
      UniqueFd at;
      for (std::size_t i = 0; i < common; ++i) {
        Result<UniqueFd> child = open_child(at ? at.get() : root_.get(), names_[i], false);
        if (!child) return std::move(child).take_error();
        at = std::move(*child);
      }
      fds_[common - 1] = std::move(at);
    }
    for (std::size_t i = common; i < depth; ++i) {
      Result<UniqueFd> child = open_child(current(), parts[i], create);
      if (!child) return std::move(child).take_error();
      names_.push_back(parts[i]);
      fds_.push_back(std::move(*child));
      if (fds_.size() > kKept) fds_[fds_.size() - 1 - kKept].reset();
    }
    return current();
  }

 private:
  static constexpr std::size_t kKept = 16;

  int current() const { return fds_.empty() ? root_.get() : fds_.back().get(); }

  static Result<UniqueFd> open_child(int parent, const std::string& name, bool create) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(parent, name.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT && create) {
      if (mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return io_failure(errno);
      fd = openat(parent, name.c_str(), kFlags);
    }
    if (fd < 0) {
      const int error = errno;
      if (std::optional<std::string> link = link_text(parent, name)) return link_refusal(*link);
      return io_failure(error);
    }
    UniqueFd folder(fd);
    if (create) {
      // The extraction must be able to write into every folder it passes.
      struct stat st;
      if (fstat(fd, &st) != 0) return io_failure(errno);
      if ((st.st_mode & S_IRWXU) != S_IRWXU && fchmod(fd, (st.st_mode & 07777) | S_IRWXU) != 0) {
        return io_failure(errno);
      }
    }
    return folder;
  }

  UniqueFd root_;
  Components names_;
  std::vector<UniqueFd> fds_;
};

}  // namespace

bool ZipArchiveEntry::is_folder() const {
  return folder_attribute || (!name.empty() && (name.back() == '/' || name.back() == '\\'));
}

bool ZipArchiveEntry::is_symlink() const {
  return mode && (*mode & S_IFMT) == S_IFLNK;
}

bool ZipArchiveEntry::is_encrypted() const {
  return (flags & kEncryptedFlags) != 0;
}

Result<ZipArchive> ZipArchive::open(std::string_view bytes) {
  const Bytes b(bytes);
  Result<Directory> directory = find_directory(b);
  if (!directory) return std::move(directory).take_error();
  Result<std::vector<ZipArchiveEntry>> entries = read_directory(b, *directory);
  if (!entries) return std::move(entries).take_error();
  return ZipArchive(bytes, std::move(*entries));
}

namespace {

Status check_readable(const ZipArchiveEntry& e) {
  if (e.is_encrypted()) return unsupported("Password required to decrypt file");
  if (!is_supported_method(e.method)) return unsupported("Compression method not supported");
  return {};
}

}  // namespace

Status ZipArchive::read_into(const ZipArchiveEntry& e, OutputSink& sink) const {
  if (Status s = check_readable(e); !s) return s;
  CrcSink crc(sink);
  const std::string_view packed = bytes_.substr(e.data_offset, e.compressed_size);
  if (Status s = decode_entry(e.method, packed, e.size, crc); !s) return s;
  if (crc.crc() != e.crc32) return io_error("Invalid checksum");
  return {};
}

Result<std::string> ZipArchive::read(const ZipArchiveEntry& e) const {
  StringSink sink;
  if (Status s = read_into(e, sink); !s) return std::move(s).take_error();
  return std::move(sink.text);
}

namespace {

// An archive whose entries cannot interfere with one another: no links, every name valid and
// every entry readable, and no path given twice or used both as a file and as a folder. Its
// files can be written in any order, by several threads, with the same outcome as one by one.
struct ParallelPlan {
  std::vector<Components> folders;  // to make first, in the archive's order
  std::vector<std::pair<const ZipArchiveEntry*, Components>> files;
};

std::optional<ParallelPlan> plan_parallel(const std::vector<ZipArchiveEntry>& entries) {
  ParallelPlan plan;
  std::set<std::string> folder_paths, file_paths;
  const auto joined = [](const Components& parts, std::size_t depth) {
    std::string path;
    for (std::size_t i = 0; i < depth; ++i) (path += parts[i]) += '/';
    return path;
  };
  for (const ZipArchiveEntry& e : entries) {
    std::string_view name_text = e.name;
    if (e.is_folder() && name_text.back() == '\\') name_text.remove_suffix(1);
    Result<Components> parts = entry_path(name_text);
    if (!parts || e.is_symlink()) return std::nullopt;
    const std::size_t folder_depth = e.is_folder() ? parts->size() : parts->size() - 1;
    if (!e.is_folder()) {
      if (parts->empty() || !check_readable(e) ||
          !file_paths.insert(joined(*parts, parts->size())).second) {
        return std::nullopt;
      }
    }
    for (std::size_t depth = 1; depth <= folder_depth; ++depth) {
      folder_paths.insert(joined(*parts, depth));
    }
    if (e.is_folder()) {
      plan.folders.push_back(std::move(*parts));
    } else {
      plan.folders.emplace_back(parts->begin(), parts->end() - 1);
      plan.files.emplace_back(&e, std::move(*parts));
    }
  }
  for (const std::string& file : file_paths) {
    if (folder_paths.count(file)) return std::nullopt;
  }
  return plan;
}

// Writes one file entry under the folder open at parent, with its recorded permission bits.
Status write_file(const ZipArchive& archive, const ZipArchiveEntry& e, int parent,
                  const std::string& name) {
  const int fd =
      openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int error = errno;
    if (std::optional<std::string> link = link_text(parent, name)) return link_refusal(*link);
    return io_failure(error);
  }
  UniqueFd file(fd);
  FileSink sink(file.get());
  if (Status s = archive.read_into(e, sink); !s) return s;
  // No other entry touches this file, so its bits can be set now rather than at the end.
  if (e.mode && fchmod(file.get(), *e.mode & 0777) != 0) return io_failure(errno);
  if (file.close() != 0) return io_failure(errno);
  return {};
}

// Enough to keep both cores of a small machine busy without crowding a large one.
constexpr unsigned kMaxExtractThreads = 4;

// Folders first, in the archive's order, then the files spread over a few threads, each with
// its own decoder. The first failure in the archive's order is the one reported: files before
// it are still written, files after it are no longer started.
Status extract_parallel(const ZipArchive& archive, int root_fd, const ParallelPlan& plan) {
  {
    const int fd = fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return io_failure(errno);
    FolderWalker walker{UniqueFd(fd)};
    for (const Components& parts : plan.folders) {
      Result<int> made = walker.open(parts, parts.size(), true);
      if (!made) return std::move(made).take_error();
    }
  }
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> first_failure{plan.files.size()};
  std::mutex failure_mutex;
  std::optional<Error> failure;
  const auto work = [&] {
    const int fd = fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
    FolderWalker walker{UniqueFd(fd)};
    const auto failed = [&](std::size_t k, Error error) {
      const std::lock_guard lock(failure_mutex);
      if (k < first_failure.load()) {
        first_failure.store(k);
        failure = std::move(error);
      }
    };
    for (;;) {
      const std::size_t k = next.fetch_add(1);
      if (k >= plan.files.size() || k > first_failure.load()) return;
      if (fd < 0) return failed(k, io_failure(EMFILE));
      const auto& [entry, parts] = plan.files[k];
      Result<int> parent = walker.open(parts, parts.size() - 1, false);
      if (!parent) {
        failed(k, std::move(parent).take_error());
        continue;
      }
      if (Status s = write_file(archive, *entry, *parent, parts.back()); !s) {
        failed(k, std::move(s).take_error());
      }
    }
  };
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t helpers =
      std::min<std::size_t>({cores, kMaxExtractThreads, plan.files.size()}) - 1;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < helpers; ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads, same work
    }
  }
  work();
  for (std::thread& t : threads) t.join();
  if (failure) return std::move(*failure);
  return {};
}

}  // namespace

Status ZipArchive::extract_all(const std::filesystem::path& folder) const {
  if (const int e = create_folders(folder); e != 0) return io_failure(e);
  std::error_code ec;
  const std::filesystem::path root_path = std::filesystem::canonical(folder, ec);
  if (ec) return io_failure(ec.value());
  const int root_fd = ::open(root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return io_failure(errno);
  FolderWalker walker{UniqueFd(root_fd)};
  if (std::optional<ParallelPlan> plan = plan_parallel(entries_); plan && plan->files.size() > 1) {
    return extract_parallel(*this, root_fd, *plan);
  }
  // Applied once everything is written, so a read-only file cannot stop a later entry.
  std::map<Components, std::uint32_t> permissions;

  for (const ZipArchiveEntry& e : entries_) {
    // A trailing "\" marks a folder too; it is not part of the name, so "..\" is "..".
    std::string_view name_text = e.name;
    if (e.is_folder() && name_text.ends_with('\\')) name_text.remove_suffix(1);
    Result<Components> parts = entry_path(name_text);
    if (!parts) return std::move(parts).take_error();
    if (e.is_folder()) {
      Result<int> made = walker.open(*parts, parts->size(), true);
      if (!made) return std::move(made).take_error();
      continue;
    }
    if (parts->empty()) return invalid("Invalid file path");
    if (Status s = check_readable(e); !s) return s;
    Result<int> parent = walker.open(*parts, parts->size() - 1, true);
    if (!parent) return std::move(parent).take_error();
    const std::string& name = parts->back();

    if (e.is_symlink()) {
      if (e.size >= PATH_MAX) return io_failure(ENAMETOOLONG);
      Result<std::string> target = read(e);
      if (!target) return std::move(target).take_error();
      if (!is_utf8(*target)) return invalid("Invalid UTF-8 as symlink target");
      if (target->find('\0') != std::string::npos) {
        return io_error("file name contained an unexpected NUL byte");
      }
      if (symlinkat(target->c_str(), *parent, name.c_str()) != 0) return io_failure(errno);
      continue;
    }

    const int fd =
        openat(*parent, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int error = errno;
      if (std::optional<std::string> link = link_text(*parent, name)) return link_refusal(*link);
      return io_failure(error);
    }
    UniqueFd file(fd);
    FileSink sink(file.get());
    if (Status s = read_into(e, sink); !s) return s;
    if (file.close() != 0) return io_failure(errno);
    if (e.mode) permissions[*parts] = *e.mode & 0777;
  }

  // Descending path order; links are never followed and only regular files change.
  for (auto it = permissions.rbegin(); it != permissions.rend(); ++it) {
    const Components& parts = it->first;
    Result<int> parent = walker.open(parts, parts.size() - 1, false);
    if (!parent) return std::move(parent).take_error();
    const int fd =
        openat(*parent, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ELOOP) continue;
      return io_failure(errno);
    }
    UniqueFd file(fd);
    struct stat st;
    if (fstat(fd, &st) != 0) return io_failure(errno);
    if (S_ISREG(st.st_mode) && fchmod(fd, it->second) != 0) return io_failure(errno);
  }
  return {};
}

}  // namespace veld
