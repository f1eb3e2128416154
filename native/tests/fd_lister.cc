// A stand-in URL launcher: writes the descriptors it was started with, beyond the standard
// three, to the file that its address's fragment names ("https://x.test/a#/tmp/fds"), one a
// line ("5 socket", "7 other"), and exits 0.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2 || !std::strchr(argv[1], '#')) return 2;
  const char* list = std::strchr(argv[1], '#') + 1;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  const int highest = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
  std::string found;
  for (int fd = 3; fd < highest; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) continue;
    struct stat st;
    const bool socket = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
    found += std::to_string(fd) + (socket ? " socket\n" : " other\n");
  }
  const int out = open(list, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return 2;
  const bool written = write(out, found.data(), found.size()) == static_cast<ssize_t>(found.size());
  close(out);
  return written ? 0 : 2;
}
