/*
 * Writes small files in our folders so readers never see half of one: replace_owned_file fills a
 * hidden ".{name}.tmp" sibling, then renames it over the name, so a reader gets the old text or
 * the new. read_owned_file and remove_owned_file read and delete such a file.
 */
#include "install/owned_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_io.h"
#include "base/system_error.h"
#include "base/unique_fd.h"
#include "platform/durable.h"

namespace veld {

std::optional<std::string> read_owned_file(const std::filesystem::path& path) {
  // With O_NOFOLLOW, a link at the path fails to open and gives nothing, like a missing file.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  return read_all(fd.get());
}

Status replace_owned_file(const std::filesystem::path& dir, std::string_view name,
                          std::string_view text, Durability durability) {
  if (const int e = create_folders(dir); e != 0) return os_failure(e);
  const std::filesystem::path temp = dir / std::string(".").append(name).append(".tmp");
  // A leftover temp from an earlier failed save must go first, or the O_EXCL open below fails with
  // EEXIST.
  if (unlink(temp.c_str()) != 0 && errno != ENOENT) return os_failure(errno);

  // O_CREAT with O_EXCL also refuses a link planted at the temp name, so nothing is written
  // through one.
  UniqueFd file(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file) return os_failure(errno);
  // The mask can only take bits away; this makes the mode exactly 0600 whatever it is.
  int error = fchmod(file.get(), 0600) == 0 ? 0 : errno;
  if (error == 0) error = write_all(file.get(), text);
  if (error == 0 && durability == Durability::flushed) error = flush_to_storage(file.get());
  if (error == 0 && file.close() != 0) error = errno;
  // Renamed only after a clean write and close, so "installed.json" keeps its old text whole until
  // ".installed.json.tmp" is complete.
  if (error == 0 && rename(temp.c_str(), (dir / name).c_str()) != 0) error = errno;
  if (error != 0) {
    (void)unlink(temp.c_str());  // tidying only: the next save replaces it, and `error` says why
    return os_failure(error);
  }
  return {};
}

Status remove_owned_file(const std::filesystem::path& path) {
  // A file already gone counts as removed.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return os_failure(errno);
  return {};
}

}  // namespace veld
