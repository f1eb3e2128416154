#include <fcntl.h>

#include <cerrno>

#include "base/system_error.h"
#include "platform/spool.h"

namespace veld {

Result<UniqueFd> open_spool_file(const std::filesystem::path& folder) {
  // Never has a name at all, not even for a moment.
  UniqueFd fd(open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd) return fd;
  // File systems without unnamed files.
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return open_unlinked_file(folder);
  return os_failure(errno);
}

}  // namespace veld
