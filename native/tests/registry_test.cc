/*
 * Tests the installed-plugin registry, a map from slug to version saved as installed.json under a
 * per-test HOME. It checks the exact written text and that damaged or unreadable files load as
 * empty. It checks that a failed save returns the system's error text and leaves the previous file
 * as it was, and that leftover temporaries are ignored and removed. Updates from threads and from
 * separate registry_writer processes must all be kept, and no reader may see a partial file, even
 * when a writer is killed mid-save.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/system_error.h"
#include "install/folders.h"
#include "install/registry.h"
#include "support/temp_dir.h"

// environ is passed to posix_spawn so each writer inherits the test's environment.
extern char** environ;

namespace veld {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Each test gets a HOME of its own; the registry lives under it.
class Registry : public testing::Test {
 protected:
  fs::path file() const { return home_ / "Library/Application Support/VELD Hub/installed.json"; }
  std::string file_text() const { return test::read_file(file()); }

  test::TempDir home_;
  // folders_ is declared after home_, so it is initialised from a directory that already exists.
  const Folders folders_ = folders_in(home_.path());
};

// True when text is installed.json exactly as a save writes it: a complete registry.
bool is_complete_registry(const std::string& text) {
  Result<json::Value> v = json::parse(text);
  if (!v || !v->is_object()) return false;
  InstalledRegistry parsed;
  for (const json::Member& m : v->members) {
    if (m.value.kind != json::Value::Kind::string) return false;
    parsed[m.key] = m.value.text;
  }
  return registry_text(parsed) == text;
}

TEST_F(Registry, WrittenFormIsExactAndReadsBack) {
  struct Case {
    const char* name;
    InstalledRegistry registry;
    std::string text;
  } cases[] = {
      {"empty", {}, "{}"},
      {"one entry", {{"veld-comp", "1.2.0"}}, "{\n  \"veld-comp\": \"1.2.0\"\n}"},
      {"keys in byte order, case kept apart",
       {{"b", "2"}, {"a", "1"}, {"B", "3"}, {"\xC3\xA9", "4"}, {"A", "5"}},
       "{\n  \"A\": \"5\",\n  \"B\": \"3\",\n  \"a\": \"1\",\n  \"b\": \"2\",\n  \"\xC3\xA9\": "
       "\"4\"\n}"},
      {"standard escapes only",
       {{"s", "q\"b\\ \b\t\n\f\r \x01\x1f\x7f /\0"s}},
       "{\n  \"s\": \"q\\\"b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f\x7f /\\u0000\"\n}"},
      {"non-ASCII raw",
       {{"z\xC3\xB6gern", "\xE2\x88\x9E \xF0\x9F\x8E\xB9"}},
       "{\n  \"z\xC3\xB6gern\": \"\xE2\x88\x9E \xF0\x9F\x8E\xB9\"\n}"},
  };
  // Each save replaces the whole file, so leftovers from the previous case would show up as a
  // mismatch.
  for (const Case& c : cases) {
    ASSERT_TRUE(save_installed(folders_, c.registry).ok()) << c.name;
    EXPECT_EQ(file_text(), c.text) << c.name;
    EXPECT_EQ(load_installed(folders_), c.registry) << c.name;
  }
}

TEST_F(Registry, RecordAndForget) {
  // Loading when the folder does not exist gives an empty map and creates nothing.
  EXPECT_TRUE(load_installed(folders_).empty());
  EXPECT_FALSE(fs::exists(file().parent_path()));

  // The first record creates the folder with its missing parents, and a file of three lines.
  ASSERT_TRUE(record_installed(folders_, "veld-verb", "1.0.0").ok());
  EXPECT_EQ(file_text(), "{\n  \"veld-verb\": \"1.0.0\"\n}");

  // A version holding a quote and a newline must come back unchanged.
  ASSERT_TRUE(record_installed(folders_, "veld-comp", "2.0\"\n").ok());
  ASSERT_TRUE(record_installed(folders_, "veld-verb", "1.1.0").ok());  // replaces
  EXPECT_EQ(load_installed(folders_),
            (InstalledRegistry{{"veld-comp", "2.0\"\n"}, {"veld-verb", "1.1.0"}}));

  ASSERT_TRUE(forget_installed(folders_, "veld-verb").ok());
  // Forgetting a slug that is not there still succeeds.
  ASSERT_TRUE(forget_installed(folders_, "not-there").ok());
  EXPECT_EQ(load_installed(folders_), (InstalledRegistry{{"veld-comp", "2.0\"\n"}}));
  ASSERT_TRUE(forget_installed(folders_, "veld-comp").ok());
  // Removing the last entry leaves "{}" rather than deleting the file.
  EXPECT_EQ(file_text(), "{}");

  // The new file is an ordinary one: mode 0666 less the umask, not a private temporary's.
  struct stat st {};
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  // umask can only be read by setting it, so it is set to 0 and then restored at once. With a mask
  // of 022 the expected mode is 0644.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(Registry, ReadsAnyJsonOfTheRightShape) {
  test::write_file(file(), " \t\n{ \"b\" : \"2\",\"a\":\"\\u0031\\/\",\r\n\"b\":\"3\" }\n ");
  EXPECT_EQ(load_installed(folders_),
            (InstalledRegistry{{"a", "1/"}, {"b", "3"}}));  // last "b" wins
}

TEST_F(Registry, DamagedFilesReadAsEmpty) {
  // The texts are non-object roots, non-string values, trailing text, bytes that are not valid
  // UTF-8, a trailing comma, an unclosed object, and empty or blank files.
  for (const std::string text :
       {"[]", "[{\"a\":\"1\"}]", "1", "\"a\"", "null", "{\"a\":1}", "{\"a\":null}",
        "{\"a\":{\"b\":\"1\"}}", "{\"a\":\"1\"} x", "{\"a\":\"1\"}{}", "{\"a\":\"\xFF\"}",
        "{\"\xC3\x28\":\"1\"}", "{\"a\":\"1\",}", "{\"a\":\"1\"", "", "   "}) {
    test::write_file(file(), text);
    EXPECT_TRUE(load_installed(folders_).empty()) << text;
  }
  // A damaged registry is not carried over: the next save holds only the new entry.
  test::write_file(file(), "{\"old\":\"1\",\"bad\":2}");
  ASSERT_TRUE(record_installed(folders_, "new", "1").ok());
  EXPECT_EQ(file_text(), "{\n  \"new\": \"1\"\n}");

  fs::remove(file());
  // A directory where the file should be also loads as empty and is not an error.
  fs::create_directory(file());
  EXPECT_TRUE(load_installed(folders_).empty());
}

TEST_F(Registry, SaveFailuresAreSystemTextsAndLoseNothing) {
  // A file where the folder should be.
  test::write_file(home_ / "Library", "not a folder");
  EXPECT_EQ(record_installed(folders_, "a", "1").error(), os_error_text(ENOTDIR));
  fs::remove(home_ / "Library");

  // A folder where installed.json should be: the rename fails and no temporary is left.
  fs::create_directories(file());
  EXPECT_EQ(save_installed(folders_, {{"a", "1"}}).error(), os_error_text(EISDIR));
  fs::remove(file());
  // Any directory entry whose name contains "tmp" would be a temporary that the failed save left
  // behind.
  for (const auto& entry : fs::directory_iterator(file().parent_path())) {
    EXPECT_EQ(entry.path().filename().string().find("tmp"), std::string::npos) << entry.path();
  }

  // A failed update leaves the registry as it was.
  ASSERT_TRUE(record_installed(folders_, "kept", "1").ok());
  // A read-and-execute-only folder makes the save fail with EACCES while the old file stays
  // readable.
  fs::permissions(file().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  if (getuid() != 0) {  // root writes anyway
    EXPECT_EQ(record_installed(folders_, "lost", "1").error(), os_error_text(EACCES));
    EXPECT_EQ(file_text(), "{\n  \"kept\": \"1\"\n}");
  }
  // Write permission is restored so the temporary HOME can be removed afterwards.
  fs::permissions(file().parent_path(), fs::perms::owner_all);
}

TEST_F(Registry, LeftoverTemporaryFilesAreIgnoredAndCleanedUp) {
  ASSERT_TRUE(record_installed(folders_, "a", "1").ok());
  const fs::path folder = file().parent_path();
  std::vector<fs::path> before;
  for (const auto& entry : fs::directory_iterator(folder)) before.push_back(entry.path());

  // What a save killed before its rename leaves: a partial temporary beside the registry.
  for (const fs::path& p : before) {
    // Temporaries left by the first save are cleared first, so only the planted partial one is
    // present.
    if (p != file() && p.filename().string().find("tmp") != std::string::npos) fs::remove(p);
  }
  const fs::path leftover = folder / ".installed.json.tmp";
  test::write_file(leftover, "{\n  \"a\": \"2\",\n  \"b");
  // The partial temporary is ignored, and the committed file alone is read.
  EXPECT_EQ(load_installed(folders_), (InstalledRegistry{{"a", "1"}}));

  ASSERT_TRUE(record_installed(folders_, "c", "3").ok());
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_EQ(load_installed(folders_), (InstalledRegistry{{"a", "1"}, {"c", "3"}}));
}

// A child process with its standard output on a pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;
};

// A registry writer for the registry under home.
Child spawn_writer(const fs::path& home, std::vector<std::string> args) {
  // The writer's program path comes first as argv[0], then the HOME it should use, then the mode
  // arguments.
  args.insert(args.begin(), {REGISTRY_WRITER_PATH, home.string()});
  std::vector<char*> argv;
  // The pointers point into args, which outlives posix_spawn, so argv stays valid for the call.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout becomes the pipe's write end, and the child closes its copy of the read
  // end.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  Child child;
  if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end, so a read sees end of file once the child's copy is gone too.
  close(fds[1]);
  child.out = fds[0];
  return child;
}

int wait_for(const Child& child) {
  int status = 0;
  // waitpid is retried while a signal interrupts it. The read end of the pipe is closed only after
  // the child has been reaped.
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  close(child.out);
  return status;
}

TEST_F(Registry, OverlappingUpdatesFromThreadsAndProcessesAreAllKept) {
  constexpr int kThreads = 16, kProcesses = 4, kSlugs = 12;
  // Every worker records its own slugs, then forgets the odd ones; the result is known.
  InstalledRegistry expected;
  // Only the even-numbered slugs are expected, because each worker forgets the odd ones after
  // recording them.
  auto expect_worker = [&](const std::string& prefix) {
    for (int i = 0; i < kSlugs; i += 2)
      expected[prefix + std::to_string(i)] = "v" + std::to_string(i);
  };

  std::atomic<bool> done = false;
  std::atomic<int> unreadable = 0, reads = 0;
  // An empty read is allowed, because the file may not exist yet. Any other text seen while
  // writers run must be a complete registry.
  std::thread reader([&] {
    while (!done) {
      const std::string text = file_text();
      if (!text.empty() && !is_complete_registry(text)) ++unreadable;
      ++reads;
    }
  });

  std::vector<Child> processes;
  for (int p = 0; p < kProcesses; ++p) {
    const std::string prefix = "process" + std::to_string(p) + "-";
    expect_worker(prefix);
    processes.push_back(spawn_writer(home_.path(), {"churn", prefix, std::to_string(kSlugs)}));
    ASSERT_GT(processes.back().pid, 0);
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < kThreads; ++t) {
    const std::string prefix = "thread" + std::to_string(t) + "-";
    expect_worker(prefix);
    // Each thread gets its own copy of prefix, because the loop variable changes before the thread
    // runs.
    threads.emplace_back([this, prefix, &failures] {
      for (int i = 0; i < kSlugs; ++i) {
        if (!record_installed(folders_, prefix + std::to_string(i), "v" + std::to_string(i)))
          ++failures;
      }
      for (int i = 1; i < kSlugs; i += 2) {
        if (!forget_installed(folders_, prefix + std::to_string(i))) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const Child& c : processes) {
    const int status = wait_for(c);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // The reader stops only after every thread and process has finished, so it samples the whole
  // stretch of updates.
  done = true;
  reader.join();

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(unreadable, 0) << "of " << reads << " reads";
  EXPECT_EQ(load_installed(folders_), expected);
  EXPECT_TRUE(is_complete_registry(file_text()));
}

// The seed of a randomised test: VELD_TEST_SEED when set, so that a failure can be replayed,
// else a fresh one. Nothing when the variable is not a number.
std::optional<std::uint32_t> test_seed() {
  const char* text = std::getenv("VELD_TEST_SEED");
  // An unset or empty variable gives a fresh random seed. from_chars fails on non-digits, on
  // trailing text, and on values that do not fit 32 bits.
  if (!text || !*text) return std::random_device{}();
  const std::string_view digits(text);
  std::uint32_t seed = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seed);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return seed;
}

TEST_F(Registry, AKilledSaveLeavesACompleteRegistry) {
  const std::optional<std::uint32_t> seed = test_seed();
  ASSERT_TRUE(seed) << "VELD_TEST_SEED is not a number from 0 to 4294967295";
  std::printf("seed %u (VELD_TEST_SEED=%u replays the kill times)\n", *seed, *seed);
  SCOPED_TRACE("VELD_TEST_SEED=" + std::to_string(*seed));
  std::mt19937 random(*seed);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  for (int round = 0; round < 200; ++round) {
    Child child = spawn_writer(home_.path(), {"save-forever"});
    ASSERT_GT(child.pid, 0);
    char ready[5];
    // The writer sends five bytes once its 400-entry registry is saved, so every kill lands during
    // later saves.
    ASSERT_EQ(read(child.out, ready, sizeof ready), 5) << "round " << round;
    // The delay, drawn from 0 to 3000 microseconds, is replayable through the seed.
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    kill(child.pid, SIGKILL);
    const int status = wait_for(child);
    // WIFSIGNALED confirms that the kill ended the writer and that it did not exit on a save
    // error.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself in round " << round;

    const std::string text = file_text();
    ASSERT_TRUE(is_complete_registry(text)) << "round " << round << ":\n" << text.substr(0, 200);
    const InstalledRegistry registry = load_installed(folders_);
    // At least the 400 entries saved before "ready" must survive, whatever save was cut short.
    ASSERT_GE(registry.size(), 400u) << "round " << round;
  }
}

}  // namespace
}  // namespace veld
