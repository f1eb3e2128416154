#include "platform/launcher.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/handle.h"
#include "base/system_error.h"

namespace veld {
namespace {

// How the program ended, handed from the thread that reaps it to the caller.
struct Ending {
  std::mutex mutex;
  std::condition_variable ended;
  bool known = false;
  int status = 0;
  int error = 0;  // errno of a failed wait
};

void reap(pid_t pid, Ending& ending) {
  int status = 0;
  int error = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  std::lock_guard lock(ending.mutex);
  ending.known = true;
  ending.status = status;
  ending.error = error;
  ending.ended.notify_all();
}

// The usual description of how a process ended: "exit status: 3", "signal: 9 (SIGKILL)".
std::string describe_wait_status(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    std::string text = "signal: " + std::to_string(sig);
    if (const std::string name = signal_name(sig); !name.empty()) text += " (SIG" + name + ")";
#ifdef WCOREDUMP  // not POSIX, though glibc and the BSDs both have it
    if (WCOREDUMP(status)) text += " (core dumped)";
#endif
    return text;
  }
  return "wait status: " + std::to_string(status);
}

// posix_spawn's option sets live where they are declared; these destroy them once set up.
using FileActions = Handle<posix_spawn_file_actions_t, posix_spawn_file_actions_destroy>;
using SpawnAttributes = Handle<posix_spawnattr_t, posix_spawnattr_destroy>;

// Starts `program argument` with its standard streams on /dev/null and no other descriptor.
// Returns 0, or the error that stopped it.
int spawn_quietly(const std::string& program, const std::string& argument, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  if (const int error = posix_spawn_file_actions_init(&actions); error != 0) return error;
  const FileActions actions_owner(&actions);
  posix_spawnattr_t attributes;
  if (const int error = posix_spawnattr_init(&attributes); error != 0) return error;
  const SpawnAttributes attributes_owner(&attributes);
  for (int fd : {0, 1, 2}) {
    if (const int error = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                                           fd == 0 ? O_RDONLY : O_WRONLY, 0);
        error != 0) {
      return error;
    }
  }
  if (const int error = inherit_only_standard_streams(actions, attributes); error != 0) {
    return error;
  }
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
  return posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, process_environment());
}

}  // namespace

Result<std::optional<std::string>> run_launcher(const std::string& program,
                                                const std::string& argument,
                                                std::chrono::milliseconds wait) {
  pid_t pid = 0;
  if (const int error = spawn_quietly(program, argument, pid); error != 0) {
    return os_failure(error);
  }

  // A thread of its own reaps the program, so that one still running after the wait leaves
  // no zombie behind and blocks nobody.
  auto ending = std::make_shared<Ending>();
  try {
    std::thread([pid, ending] { reap(pid, *ending); }).detach();
  } catch (const std::system_error&) {
    reap(pid, *ending);  // no thread to be had: wait here, as long as it takes
  }
  std::unique_lock lock(ending->mutex);
  if (!ending->ended.wait_for(lock, wait, [&] { return ending->known; })) {
    return std::optional<std::string>();
  }
  if (ending->error != 0) return os_failure(ending->error);
  if (WIFEXITED(ending->status) && WEXITSTATUS(ending->status) == 0) {
    return std::optional<std::string>();
  }
  return std::optional<std::string>(describe_wait_status(ending->status));
}

}  // namespace veld
