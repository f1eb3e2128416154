#include "install/install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/file_io.h"
#include "base/handle.h"
#include "base/system_error.h"
#include "base/unique_fd.h"
#include "hub/client.h"
#include "hub/endpoints.h"
#include "install/archive_body.h"
#include "install/cancel.h"
#include "install/disk_space.h"
#include "install/folders.h"
#include "install/product_lock.h"
#include "install/progress.h"
#include "install/registry.h"
#include "platform/file_copy.h"
#include "platform/sha256.h"
#include "session/token.h"
#include "zip/zip_archive.h"

namespace veld {
namespace fs = std::filesystem;
namespace {

constexpr const char* kNulInName = "file name contained an unexpected NUL byte";

// The longest file name the file systems we meet take, in bytes (NAME_MAX on Linux and macOS).
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::string_view kBundleSuffix = ".vst3";

// "{product}.vst3", used as one file name in the VST3 folder.
Result<std::string> bundle_name(const Plugin& plugin) {
  if (plugin.product.find('/') != std::string::npos) {
    return fail("The product name \"" + plugin.product +
                "\" contains \"/\" and cannot name a bundle.");
  }
  if (plugin.product.size() + kBundleSuffix.size() > kMaxNameBytes) {
    return fail(
        "The product name is too long to name a bundle: " + std::to_string(plugin.product.size()) +
        " bytes, at most " + std::to_string(kMaxNameBytes - kBundleSuffix.size()) + ".");
  }
  return plugin.product + std::string(kBundleSuffix);
}

// A hidden name of the product's beside its bundle: ".{product}.vst3{suffix}". Where that
// would pass the limit, the product's digest stands in for its name, so that every product
// whose bundle name fits has hidden names that fit too. Every name that fits keeps this
// form: a replacement cut short is found again under it.
std::string hidden_name(const Plugin& plugin, std::string_view suffix) {
  const auto hidden = [suffix](std::string_view stem) {
    return std::string(".").append(stem).append(kBundleSuffix).append(suffix);
  };
  std::string name = hidden(plugin.product);
  if (name.size() <= kMaxNameBytes) return name;
  return hidden(sha256_hex(plugin.product));
}

// Where a replaced bundle waits until its successor is in place.
std::string aside_name(const Plugin& plugin) {
  return hidden_name(plugin, ".old");
}

// Where the download is extracted.
std::string staging_name(const Plugin& plugin) {
  return hidden_name(plugin, ".tmp");
}

// The room the archive's files take once extracted: each rounded up to whole blocks, and a
// block for each entry's own record in its folder.
std::uint64_t extracted_size(const ZipArchive& archive) {
  constexpr std::uint64_t kBlock = 4096;
  std::uint64_t total = 0;
  for (const ZipArchiveEntry& e : archive.entries()) {
    total += (e.size + kBlock - 1) / kBlock * kBlock + kBlock;
  }
  return total;
}

std::mutex phase_mutex;
std::function<void(const InstallPhases&)> phase_observer_fn;

std::function<void(const InstallPhases&)> phase_observer() {
  const std::lock_guard lock(phase_mutex);
  return phase_observer_fn;
}

std::function<void(std::string_view)> extraction_observer_fn;

std::function<void(std::string_view)> extraction_observer() {
  const std::lock_guard lock(phase_mutex);
  return extraction_observer_fn;
}

bool digests_match(std::string_view expected, std::string_view actual) {
  if (expected.size() != actual.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(expected[i]) != lower(actual[i])) return false;
  }
  return true;
}

bool exists_following_links(const fs::path& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Also true for a link whose target is gone: such a link at the staging folder or the
// destination would otherwise block every install of the product.
bool exists_or_is_link(const fs::path& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

using DirListing = Handle<DIR, closedir>;

// Lists the folder open at `fd` through a descriptor of its own, so that the listing's end
// leaves `fd` open. Returns 0, or the errno that stopped it.
int open_listing(int fd, DirListing& listing) {
  UniqueFd copy(dup(fd));
  if (!copy) return errno;
  listing.reset(fdopendir(copy.get()));
  if (!listing) return errno;  // errno is read before `copy` closes
  copy.release();              // the listing owns it from here
  return 0;
}

enum class EntryKind { folder, link, other };

// Calls `visit` with each entry of the folder open at `fd` ("." and ".." aside) and its kind,
// links never followed, until one returns a failure. An entry gone before its kind was known
// is passed over. The failure, or the listing's own.
Status for_each_entry(int fd,
                      const std::function<Status(const char* name, EntryKind kind)>& visit) {
  DirListing listing;
  if (const int e = open_listing(fd, listing); e != 0) return os_failure(e);
  errno = 0;
  while (const dirent* entry = readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return os_failure(errno);
        errno = 0;
        continue;
      }
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    const EntryKind kind = type == DT_DIR   ? EntryKind::folder
                           : type == DT_LNK ? EntryKind::link
                                            : EntryKind::other;
    if (Status s = visit(entry->d_name, kind); !s) return s;
    errno = 0;
  }
  if (errno != 0) return os_failure(errno);
  return {};
}

// Removes a folder and everything in it without following links, holding two descriptors
// whatever its depth: it climbs back out through "..", checking that it arrives in the
// folder it came from (one moved away meanwhile stops the removal).
Status remove_tree(const fs::path& top) {
  constexpr int kFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  struct Level {
    dev_t device;
    ino_t inode;
    std::vector<std::string> folders;  // subfolders still to remove
  };
  UniqueFd dir(open(top.c_str(), kFolder));
  if (!dir) return os_failure(errno);
  std::vector<Level> levels;
  for (;;) {
    struct stat st;
    if (fstat(dir.get(), &st) != 0) return os_failure(errno);
    Level level{st.st_dev, st.st_ino, {}};
    // Every entry but the subfolders goes now; the subfolders are visited one by one.
    Status listed = for_each_entry(dir.get(), [&](const char* name, EntryKind kind) -> Status {
      if (kind == EntryKind::folder) {
        level.folders.emplace_back(name);
      } else if (unlinkat(dir.get(), name, 0) != 0 && errno != ENOENT) {
        return os_failure(errno);
      }
      return {};
    });
    if (!listed) return listed;
    levels.push_back(std::move(level));

    // Down into the next subfolder left anywhere on the way back up; up while none is left.
    while (levels.back().folders.empty()) {
      levels.pop_back();
      if (levels.empty()) {
        dir.reset();
        if (rmdir(top.c_str()) != 0) return os_failure(errno);
        return {};
      }
      UniqueFd parent(openat(dir.get(), "..", kFolder));
      if (!parent) return os_failure(errno);
      if (fstat(parent.get(), &st) != 0) return os_failure(errno);
      Level& up = levels.back();
      if (st.st_dev != up.device || st.st_ino != up.inode) return os_failure(ENOENT);
      if (unlinkat(parent.get(), up.folders.back().c_str(), AT_REMOVEDIR) != 0) {
        return os_failure(errno);
      }
      up.folders.pop_back();
      dir = std::move(parent);
    }
    UniqueFd child(openat(dir.get(), levels.back().folders.back().c_str(), kFolder));
    if (!child) return os_failure(errno);
    dir = std::move(child);
  }
}

// A folder goes with everything in it; a link goes itself, never what it points to.
// Anything else stays and is an error.
Status remove_folder_or_link(const fs::path& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return os_failure(errno);
  if (S_ISLNK(st.st_mode)) {
    if (unlink(path.c_str()) != 0) return os_failure(errno);
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return os_failure(ENOTDIR);
  return remove_tree(path);
}

// Copies one file's data and permission bits from a folder to another.
Status copy_file_at(int from_dir, const char* from_name, int to_dir, const char* to_name) {
  UniqueFd from(openat(from_dir, from_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!from) return os_failure(errno);
  struct stat st;
  if (fstat(from.get(), &st) != 0) return os_failure(errno);
  UniqueFd to(openat(to_dir, to_name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!to) return os_failure(errno);
  if (const int error = copy_file_data(from.get(), to.get()); error != 0) {
    return os_failure(error);
  }
  if (fchmod(to.get(), st.st_mode & 0777) != 0) return os_failure(errno);
  if (to.close() != 0) return os_failure(errno);
  return {};
}

// A link's text; 0, or the errno that stopped it.
int read_link_at(int dir, const char* name, std::string& text) {
  std::size_t size = 256;
  for (;;) {
    text.resize(size);
    const ssize_t n = readlinkat(dir, name, text.data(), size);
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) < size) {
      text.resize(static_cast<std::size_t>(n));
      return 0;
    }
    size *= 2;
  }
}

// Whatever the rename of the bundle would have put in place, copied instead: a folder tree,
// a link as a link, or a file.
Status copy_into_place(const fs::path& bundle, const fs::path& destination) {
  struct stat st;
  if (lstat(bundle.c_str(), &st) != 0) return os_failure(errno);
  if (S_ISDIR(st.st_mode)) return copy_tree(bundle, destination);
  UniqueFd from(open(bundle.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!from) return os_failure(errno);
  UniqueFd to(open(destination.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!to) return os_failure(errno);
  if (S_ISLNK(st.st_mode)) {
    std::string text;
    if (const int error = read_link_at(from.get(), bundle.filename().c_str(), text); error != 0) {
      return os_failure(error);
    }
    if (symlinkat(text.c_str(), to.get(), destination.filename().c_str()) != 0) {
      return os_failure(errno);
    }
    return {};
  }
  return copy_file_at(from.get(), bundle.filename().c_str(), to.get(),
                      destination.filename().c_str());
}

// Puts the bundle in place with no moment in which a failure leaves the user without one: the
// old one waits under a hidden name until the new one is in place, and comes back if the
// new one cannot be put there. A crash in between is mended by the next operation on the
// product (finish_interrupted_replacement).
Status replace_destination(const fs::path& bundle, const fs::path& destination,
                           const fs::path& aside) {
  struct stat st;
  const bool had_old = lstat(destination.c_str(), &st) == 0;
  if (had_old) {
    if (!S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) return os_failure(ENOTDIR);
    if (rename(destination.c_str(), aside.c_str()) != 0) return os_failure(errno);
  }
  Status placed;
  if (rename(bundle.c_str(), destination.c_str()) != 0) {
    placed = copy_into_place(bundle, destination);
    // Half a bundle must not stay: a host would load it. Nothing stood there before the copy.
    if (!placed && exists_or_is_link(destination)) (void)remove_folder_or_link(destination);
  }
  if (!placed) {
    if (had_old && rename(aside.c_str(), destination.c_str()) != 0) {
      // The old copy stays aside, where the next operation on the product puts it back.
      return fail(placed.error() +
                  "; the previous version could not be put back: " + os_error_text(errno));
    }
    return placed;
  }
  if (had_old) (void)remove_folder_or_link(aside);  // the new bundle is in place; only litter
  return {};
}

// A replacement cut short between its two renames leaves the product absent and its old
// bundle aside; one cut short later leaves the old bundle beside the new one. The old copy
// goes back in the first case and goes away in the second. Only folders and links are ever
// put aside, so anything else under that name is litter and goes too.
Status finish_interrupted_replacement(const fs::path& destination, const fs::path& aside) {
  struct stat st;
  if (lstat(aside.c_str(), &st) != 0) return errno == ENOENT ? Status() : os_failure(errno);
  if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
    if (unlink(aside.c_str()) != 0) return os_failure(errno);
    return {};
  }
  if (!exists_or_is_link(destination)) {
    if (rename(aside.c_str(), destination.c_str()) != 0) return os_failure(errno);
    return {};
  }
  return remove_folder_or_link(aside);
}

}  // namespace

void set_install_phase_observer(std::function<void(const InstallPhases&)> observer) {
  const std::lock_guard lock(phase_mutex);
  phase_observer_fn = std::move(observer);
}

void set_extraction_observer(std::function<void(std::string_view slug)> observer) {
  const std::lock_guard lock(phase_mutex);
  extraction_observer_fn = std::move(observer);
}

std::optional<fs::path> find_bundle(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    if (!fs::is_directory(path, ec)) continue;
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0 &&
        name.compare(dot + 1, std::string::npos, "vst3") == 0) {
      return path;
    }
    // A link to a folder may lead back to an ancestor; its folder is searched where it lies.
    if (it->is_symlink(ec)) continue;
    if (std::optional<fs::path> found = find_bundle(path)) return found;
  }
  return std::nullopt;
}

Status copy_tree(const fs::path& source, const fs::path& target) {
  constexpr int kFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  struct Level {
    dev_t from_device;
    ino_t from_inode;
    dev_t to_device;
    ino_t to_inode;
    std::vector<std::string> folders;  // subfolders still to copy
  };
  UniqueFd from(open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!from) return os_failure(errno);
  if (const int e = create_folders(target); e != 0) return os_failure(e);
  UniqueFd to(open(target.c_str(), kFolder));
  if (!to) return os_failure(errno);
  // Like remove_tree: one folder on each side open at a time, whatever the depth. Each folder's
  // files and links are copied at once and its subfolders made; then the copy goes down into
  // them one by one, and climbs back out through "..", checking on both sides that it arrives
  // in the folder it came from.
  std::vector<Level> levels;
  for (;;) {
    struct stat from_st, to_st;
    if (fstat(from.get(), &from_st) != 0 || fstat(to.get(), &to_st) != 0) {
      return os_failure(errno);
    }
    Level level{from_st.st_dev, from_st.st_ino, to_st.st_dev, to_st.st_ino, {}};
    Status copied = for_each_entry(from.get(), [&](const char* name, EntryKind kind) -> Status {
      switch (kind) {
        case EntryKind::folder:
          if (mkdirat(to.get(), name, 0777) != 0 && errno != EEXIST) return os_failure(errno);
          level.folders.emplace_back(name);
          return {};
        case EntryKind::link: {
          // Copied as a link: a bundle's framework links stay relative, and no link loop can
          // make the copy descend without end.
          std::string text;
          if (const int error = read_link_at(from.get(), name, text); error != 0) {
            return os_failure(error);
          }
          if (symlinkat(text.c_str(), to.get(), name) != 0) return os_failure(errno);
          return {};
        }
        case EntryKind::other:
          return copy_file_at(from.get(), name, to.get(), name);
      }
      return {};
    });
    if (!copied) return copied;
    levels.push_back(std::move(level));

    // Down into the next subfolder left anywhere on the way back up; up while none is left.
    while (levels.back().folders.empty()) {
      levels.pop_back();
      if (levels.empty()) return {};
      UniqueFd from_parent(openat(from.get(), "..", kFolder));
      UniqueFd to_parent(openat(to.get(), "..", kFolder));
      if (!from_parent || !to_parent) return os_failure(errno);
      if (fstat(from_parent.get(), &from_st) != 0 || fstat(to_parent.get(), &to_st) != 0) {
        return os_failure(errno);
      }
      const Level& up = levels.back();
      if (from_st.st_dev != up.from_device || from_st.st_ino != up.from_inode ||
          to_st.st_dev != up.to_device || to_st.st_ino != up.to_inode) {
        return os_failure(ENOENT);  // a folder was moved away meanwhile
      }
      from = std::move(from_parent);
      to = std::move(to_parent);
    }
    const std::string next = std::move(levels.back().folders.back());
    levels.back().folders.pop_back();
    UniqueFd from_child(openat(from.get(), next.c_str(), kFolder));
    if (!from_child) return os_failure(errno);
    UniqueFd to_child(openat(to.get(), next.c_str(), kFolder));
    if (!to_child) return os_failure(errno);
    from = std::move(from_child);
    to = std::move(to_child);
  }
}

namespace {

// Times an install's phases, each from the end of the one before.
class PhaseClock {
 public:
  void done(double& seconds) {
    const auto now = std::chrono::steady_clock::now();
    seconds = std::chrono::duration<double>(now - mark_).count();
    mark_ = now;
  }

 private:
  std::chrono::steady_clock::time_point mark_ = std::chrono::steady_clock::now();
};

// The download into `body`, complete and answered with success, or why not.
Status receive_archive(const HubLink& link, std::string token, const std::string& slug,
                       ArchiveBody& body, CancelFlag& cancel) {
  Result<Response> response = [&] {
    ProgressEntry progress(slug);
    Request request = download_request(std::move(token), slug);
    request.body_sink = &body;
    request.on_progress = [&progress](std::uint64_t received, std::optional<std::uint64_t> total) {
      progress.update(received, total);
    };
    request.cancel = &cancel;
    return send(link, request);
  }();
  // A cancel that came as the last byte arrived still counts: nothing has been written yet.
  if (cancel.cancelled()) return fail(std::string(kInstallCancelledText));
  if (!response) return std::move(response).take_error();
  if (!is_success(*response)) return fail(response_error_text(*response));
  if (!response->body_complete) return fail("error decoding response body");
  return {};
}

// Everything that writes, under the product's lock: the archive extracted beside the bundle,
// put in its place, and the version recorded. `archive` failed to open is reported only once
// the staging folder is made, where such a failure has always been reported.
Status place_bundle(const Folders& folders, const Plugin& plugin, const std::string& bundle,
                    Result<ZipArchive>& archive, PhaseClock& clock, InstallPhases& phases) {
  Result<ProductLock> lock = ProductLock::acquire(folders, plugin.product);
  if (!lock) return std::move(lock).take_error();
  const fs::path& vst3 = folders.vst3;
  if (const int e = create_folders(vst3); e != 0) return os_failure(e);
  if (plugin.product.find('\0') != std::string::npos) return fail(kNulInName);
  const fs::path destination = vst3 / bundle;
  const fs::path aside = vst3 / aside_name(plugin);
  if (Status s = finish_interrupted_replacement(destination, aside); !s) return s;
  const fs::path staging = vst3 / staging_name(plugin);
  if (exists_or_is_link(staging)) {
    if (Status s = remove_folder_or_link(staging); !s) return s;
  }
  if (const int e = create_folders(staging); e != 0) return os_failure(e);

  if (!archive) return std::move(archive).take_error();
  if (const auto observer = extraction_observer()) observer(plugin.slug);
  if (Status s = archive->extract_all(staging); !s) return s;
  clock.done(phases.extract);

  fs::path found = staging / bundle;
  if (!exists_following_links(found)) {
    std::optional<fs::path> nested = find_bundle(staging);
    if (!nested) return fail("no .vst3 bundle inside the download");
    found = std::move(*nested);
  }
  if (Status s = replace_destination(found, destination, aside); !s) return s;
  (void)remove_folder_or_link(staging);  // the bundle is in place; what is left is litter
  clock.done(phases.move);

  if (Status s = record_installed(folders, plugin.slug, plugin.latest->version); !s) return s;
  clock.done(phases.record);
  return {};
}

}  // namespace

Result<std::string> install_plugin(SecretStore& secrets, const HubLink& link,
                                   const Folders& folders, const Plugin& plugin) {
  // Cancellable until the download is complete and checked; nothing is written before that.
  std::optional<CancellableInstall> cancellable(std::in_place, plugin.slug);
  std::optional<std::string> token = read_token(secrets);
  if (!token) return fail("Not signed in.");
  if (!plugin.latest) return fail("No build available for this platform.");
  const Latest& latest = *plugin.latest;
  PhaseClock clock;
  InstallPhases phases;

  // Nothing may be created before the digest is checked, so a large body waits on the volume
  // of the VST3 folder's nearest existing ancestor, in a file without a name.
  ArchiveBody body(folders.vst3, !latest.sha256.empty());
  if (Status s = receive_archive(link, std::move(*token), plugin.slug, body, cancellable->flag());
      !s) {
    return std::move(s).take_error();
  }
  cancellable.reset();
  clock.done(phases.receive);
  // Waits for the digest, which runs behind the download, to reach the last byte.
  Result<std::string_view> bytes = body.bytes();
  if (!bytes) return std::move(bytes).take_error();
  if (!latest.sha256.empty() && !digests_match(latest.sha256, body.digest_hex())) {
    return fail("Downloaded file failed its integrity check.");
  }
  clock.done(phases.digest);

  Result<std::string> bundle = bundle_name(plugin);
  if (!bundle) return std::move(bundle).take_error();
  // Read now only to know the room the files need; a body that is no archive fails where
  // it always did, once the staging folder is made.
  Result<ZipArchive> archive = ZipArchive::open(*bytes);
  if (archive) {
    if (Status s = check_room(folders.vst3, extracted_size(*archive)); !s) {
      return std::move(s).take_error();
    }
  }
  clock.done(phases.open);
  if (Status s = place_bundle(folders, plugin, *bundle, archive, clock, phases); !s) {
    return std::move(s).take_error();
  }
  phases.spooled = body.spooled();
  if (const auto observer = phase_observer()) observer(phases);
  return latest.version;
}

Status uninstall_plugin(const Folders& folders, const Plugin& plugin) {
  Result<std::string> bundle = bundle_name(plugin);
  if (!bundle) return std::move(bundle).take_error();
  Result<ProductLock> lock = ProductLock::acquire(folders, plugin.product);
  if (!lock) return std::move(lock).take_error();
  // A name with NUL cannot exist on disk, so there is nothing to remove.
  if (plugin.product.find('\0') == std::string::npos) {
    const fs::path path = folders.vst3 / *bundle;
    if (Status s = finish_interrupted_replacement(path, folders.vst3 / aside_name(plugin)); !s) {
      return s;
    }
    if (exists_following_links(path)) {
      if (Status s = remove_folder_or_link(path); !s) return s;
    }
  }
  return forget_installed(folders, plugin.slug);
}

}  // namespace veld
