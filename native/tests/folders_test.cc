/*
 * Tests how the plug-in, data and installed-list paths are derived from an Environment value,
 * falling back from HOME to the user database and then to the working directory, and how
 * paths_info reports them through the dispatcher. Environments are built from explicit maps, so
 * the machine's own variables only enter the test of Environment::of_process. The cases without
 * any home run in a forked child switched to a user id with no database entry, which needs root
 * and is skipped otherwise.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include "app/dispatcher.h"
#include "install/folders.h"
#include "support/memory_secret_store.h"

namespace veld {
namespace {

// The home directory the user database lists for the current user, or empty when there is no entry
// or no directory.
std::string database_home() {
  const passwd* entry = getpwuid(getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

struct FolderTexts {
  std::string vst3, data, installed;
};

using Variables = std::map<std::string, std::string, std::less<>>;

// Flattens Folders to strings so the cases compare plain text.
FolderTexts folders(const Environment& environment) {
  const Folders f = user_folders(environment);
  return {f.vst3.string(), f.data.string(), f.installed().string()};
}

// nullopt leaves HOME unset; an empty string sets it empty, and the tests below expect both to
// fall back the same way.
Environment home_set_to(std::optional<std::string> home) {
  Variables variables;
  if (home) variables.emplace("HOME", *home);
  return Environment(std::move(variables));
}

// A trailing slash is dropped and a relative HOME is used as given, e.g. "/Users/ada/" yields
// "/Users/ada/Library/Audio/Plug-Ins/VST3".
TEST(Folders, HomeFromTheEnvironment) {
  struct Case {
    const char* home;
    const char* base;
  } cases[] = {
      {"/Users/ada", "/Users/ada"},
      {"/Users/ada/", "/Users/ada"},  // no doubled separator
      {"relative home", "relative home"},
  };
  for (const Case& c : cases) {
    const std::string base = c.base;
    FolderTexts f = folders(home_set_to(c.home));
    EXPECT_EQ(f.vst3, base + "/Library/Audio/Plug-Ins/VST3") << c.home;
    EXPECT_EQ(f.data, base + "/Library/Application Support/VELD Hub") << c.home;
    EXPECT_EQ(f.installed, base + "/Library/Application Support/VELD Hub/installed.json") << c.home;
  }
}

// Both an empty and an absent HOME fall back to the database entry, so the test needs one for the
// user running it.
TEST(Folders, EmptyOrMissingHomeUsesTheUserDatabase) {
  const std::string home = database_home();
  ASSERT_FALSE(home.empty());
  for (std::optional<std::string> value :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    FolderTexts f = folders(home_set_to(value));
    EXPECT_EQ(f.vst3, (std::filesystem::path(home) / "Library/Audio/Plug-Ins/VST3").string());
    EXPECT_EQ(f.data,
              (std::filesystem::path(home) / "Library/Application Support/VELD Hub").string());
  }
}

// of_process must agree with getenv for PATH, HOME and a name expected to be unset. get returns an
// empty HOME as it is, while non_empty treats it as missing.
TEST(Environment, OfTheProcessHoldsWhatTheProcessStartedWith) {
  const Environment environment = Environment::of_process();
  for (const char* name : {"PATH", "HOME", "VELD_NEVER_SET_ANYWHERE"}) {
    const char* value = std::getenv(name);
    EXPECT_EQ(environment.get(name), value ? std::optional<std::string>(value) : std::nullopt)
        << name;
  }
  const Environment empty_home(Variables{{"HOME", ""}});
  EXPECT_EQ(empty_home.get("HOME"), "");
  EXPECT_EQ(empty_home.non_empty("HOME"), std::nullopt);
}

// Runs body in a child whose user id has no entry in the user database and whose HOME is
// unset, and returns what it wrote to the pipe. Needs root to change user.
std::string without_any_home(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    // The child never returns into the test framework; every path ends in _exit, with 3 when
    // setuid fails and 4 on a short pipe write, which the parent's status check reports. The loop
    // after this searches upward for the first uid without a database entry.
    uid_t unknown = 4000000;
    while (getpwuid(unknown)) ++unknown;
    if (setuid(unknown) != 0) _exit(3);
    const std::string out = body();
    if (write(pipe_fds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(4);
    _exit(0);
  }
  // Closing the parent's copy of the write end lets read return 0 once the child exits; otherwise
  // the loop would wait forever.
  close(pipe_fds[1]);
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return out;
}

TEST(Folders, NoHomeAtAllFallsBackToTheWorkingDirectory) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to take a user id without a home";
  // The two fallbacks differ on purpose: the data folder drops "Library/Application Support".
  EXPECT_EQ(without_any_home([] {
              // The three paths are joined with "|" so one string crosses the pipe.
              FolderTexts f = folders(home_set_to(std::nullopt));
              return f.vst3 + "|" + f.data + "|" + f.installed;
            }),
            "./Library/Audio/Plug-Ins/VST3|./VELD Hub|./VELD Hub/installed.json");
}

// paths_info through the dispatcher, for a program started with environment; it replies on the
// caller's thread, before returning.
std::string paths_info(const Environment& environment) {
  // A throwaway pool, an in-memory secret store and a launcher path that does not exist;
  // paths_info is expected to depend only on the link and the folders.
  TaskThreads pool;
  test::MemorySecretStore secrets;
  Dispatcher dispatcher(
      {pool, secrets, "/nonexistent/launcher", hub_link(environment), user_folders(environment)});
  std::optional<Reply> reply;
  const bool handled =
      dispatcher.dispatch("paths_info", *json::parse("{}"), [&](Reply r) { reply = std::move(r); });
  // An unhandled, missing or failed reply becomes "no reply", so the comparison fails with
  // readable text.
  if (!handled || !reply || !reply->ok) return "no reply";
  return reply->payload;
}

// api_base is reported raw, trailing slashes included, while an invalid byte in HOME is replaced
// in both folder paths.
TEST(PathsInfo, ReportsBothFoldersAndTheRawBase) {
  EXPECT_EQ(paths_info(Environment(Variables{{"TARNWICK_HUB_API_BASE", "https://hub.example///"},
                                             {"HOME", "/Users/ada"}})),
            R"({"api_base":"https://hub.example///",)"
            R"("data_dir":"/Users/ada/Library/Application Support/VELD Hub",)"
            R"("vst3_dir":"/Users/ada/Library/Audio/Plug-Ins/VST3"})");

  EXPECT_EQ(paths_info(Environment(Variables{{"TARNWICK_HUB_API_BASE", "https://hub.example///"},
                                             {"HOME", "/Users/a\xFF"}})),
            R"({"api_base":"https://hub.example///",)"
            "\"data_dir\":\"/Users/a\xEF\xBF\xBD/Library/Application Support/VELD Hub\","
            "\"vst3_dir\":\"/Users/a\xEF\xBF\xBD/Library/Audio/Plug-Ins/VST3\"}");
}

TEST(PathsInfo, WithoutAnyHomeReportsRelativePaths) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to take a user id without a home";
  EXPECT_EQ(
      without_any_home([] {
        return paths_info(Environment(Variables{{"TARNWICK_HUB_API_BASE", ""}}));
      }),
      R"({"api_base":"","data_dir":"./VELD Hub","vst3_dir":"./Library/Audio/Plug-Ins/VST3"})");
}

// Valid two- and four-byte sequences pass through unchanged; a lone invalid byte and a truncated
// three-byte sequence each become one three-byte replacement sequence.
TEST(Folders, PathTextKeepsUtf8AndReplacesTheRest) {
  EXPECT_EQ(path_text("/Users/Zo\xC3\xAB/\xF0\x9F\x8E\xB9"), "/Users/Zo\xC3\xAB/\xF0\x9F\x8E\xB9");
  EXPECT_EQ(path_text("/a\xFF/\xE2\x82x"), "/a\xEF\xBF\xBD/\xEF\xBF\xBDx");
}

}  // namespace
}  // namespace veld
