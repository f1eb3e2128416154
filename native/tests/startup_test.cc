// The application executable itself, started the way a user's desktop would start it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>

#include "support/temp_dir.h"

namespace veld {
namespace {

// The app gets only HOME and PATH, so DISPLAY is absent; it must report that on stderr and then
// abort.
TEST(Startup, WithoutADisplayItSaysWhyAndAborts) {
  test::TempDir home, out;
  const std::string err = (out / "err").string();
  const std::string home_var = "HOME=" + home.path().string();
  char* argv[] = {const_cast<char*>(APP_PATH), nullptr};
  char* envp[] = {const_cast<char*>(home_var.c_str()), const_cast<char*>("PATH=/usr/bin:/bin"),
                  nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 2 is sent to a file in out, so the child's stderr can be compared exactly once it
  // has ended.
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // No core file from the deliberate abort.
  const rlimit no_core{0, 0};
  rlimit old{};
  // The child inherits the core limit at spawn, so the old limit is saved here and put back after
  // waitpid, so the lowered limit doesn't outlast this test.
  getrlimit(RLIMIT_CORE, &old);
  setrlimit(RLIMIT_CORE, &no_core);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, APP_PATH, &actions, nullptr, argv, envp), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  setrlimit(RLIMIT_CORE, &old);

  EXPECT_EQ(test::read_file(err),
            "error while running Tarnwick Hub: cannot open a display: DISPLAY is not set\n");
  // A signal is expected, not an exit; if the app exits instead, the message shows its exit code.
  ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
}

}  // namespace
}  // namespace veld
