/*
 * Creates a spool file the portable way. It tries random hidden names in folder until one can be
 * created exclusively, then unlinks the name so that only the returned descriptor keeps the file.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

#include "base/system_error.h"
#include "platform/spool.h"

namespace veld {

Result<UniqueFd> open_unlinked_file(const std::filesystem::path& folder) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = ".veld-download-";
    // Each of the twelve characters is one of 36; sizeof counts the terminating null, hence the
    // minus one.
    for (int i = 0; i < 12; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    const std::filesystem::path path = folder / name;
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
      // A taken name only costs an attempt; after 100 of them the loop gives up with EEXIST.
      if (errno == EEXIST) continue;
      return os_failure(errno);
    }
    // The name goes at once; only the descriptor keeps the file.
    if (unlink(path.c_str()) != 0) return os_failure(errno);
    return fd;
  }
  return os_failure(EEXIST);
}

}  // namespace veld
