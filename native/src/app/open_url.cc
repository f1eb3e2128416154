#include "app/open_url.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "base/system_error.h"

extern char** environ;

namespace veld {
namespace {

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// The usual description of how a process ended: "exit status: 3", "signal: 9 (SIGKILL)".
std::string describe_wait_status(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    std::string text = "signal: " + std::to_string(sig);
    if (const char* abbrev = sigabbrev_np(sig)) text += " (SIG" + std::string(abbrev) + ")";
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return "wait status: " + std::to_string(status);
}

}  // namespace

Status open_url(const std::string& launcher, const std::string& url) {
  if (url.size() < 8 || url.compare(0, 8, "https://") != 0) {
    return fail("Only https URLs are permitted.");
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  char* argv[] = {const_cast<char*>(launcher.c_str()), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  const int spawn_error = posix_spawn(&pid, launcher.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawn_error != 0) return os_failure(spawn_error);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return os_failure(errno);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return fail("Launcher " + quoted(launcher) + " " + quoted(url) + " failed with " +
              describe_wait_status(status));
}

}  // namespace veld
