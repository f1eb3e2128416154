#include "platform/file_copy.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_io.h"

namespace veld {

int copy_file_data(int from, int to) {
  // A clone shares the blocks (btrfs, XFS): instant, and no extra space.
  if (ioctl(to, FICLONE, from) == 0) return 0;
  struct stat st;
  if (fstat(from, &st) != 0) return errno;
  off_t left = st.st_size;
  while (left > 0) {
    const ssize_t n = copy_file_range(from, nullptr, to, nullptr, static_cast<size_t>(left), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // refused here (old kernel, odd file system): copy by hand below
    left -= n;
  }
  if (left == 0) return 0;
  const off_t done = st.st_size - left;
  if (lseek(from, done, SEEK_SET) < 0 || lseek(to, done, SEEK_SET) < 0) return errno;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (const int error = write_all(to, {buffer, static_cast<std::size_t>(n)}); error != 0) {
      return error;
    }
  }
}

}  // namespace veld
