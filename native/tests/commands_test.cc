/*
 * Exercises the command surface through a Dispatcher built over a command table: exact name
 * lookup, argument error texts, the launcher-backed open_url and show_plugins_folder, and the rule
 * that every call gets exactly one reply. The headless command-line runner is also run through the
 * shell to check its exit statuses and the escaping in its error line. The Surface fixture writes
 * a shell launcher into a temporary folder that records its arguments, one per line, in an "args"
 * file before running a given body. Its call() builds a fresh pool and Dispatcher for each call
 * and blocks on a promise until the reply arrives.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cerrno>
#include <csignal>

#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "base/system_error.h"
#include "support/memory_secret_store.h"
#include "support/temp_dir.h"

namespace veld {
namespace {

class Surface : public testing::Test {
 protected:
  // A launcher script of the test's own: records its arguments, exits as told.
  std::string launcher(const std::string& body) {
    const auto path = dir_ / "launcher";
    // The args path is wrapped in single quotes inside the script, so the temporary folder must
    // not contain a quote. printf puts each argument on its own line.
    test::write_file(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (dir_ / "args").string() +
                               "'\n" + body + "\n");
    // Without the execute bits the dispatcher could not start the script.
    chmod(path.c_str(), 0755);
    return path.string();
  }

  // The default launcher path does not exist, so tests that never reach the launcher need not pass
  // one.
  std::optional<Reply> call(const std::string& name, const std::string& args_json,
                            std::span<const Command> table = command_table(),
                            std::string launcher_path = "/nonexistent/launcher") {
    Result<json::Value> args = json::parse(args_json);
    EXPECT_TRUE(args.ok());
    TaskThreads pool;
    Dispatcher dispatcher({pool, secrets_, std::move(launcher_path), hub_link(Environment()),
                           folders_in(dir_ / "home")},
                          table);
    std::promise<Reply> promise;
    int replies = 0;
    // A promise can be set only once, so only the first reply fills it. The counter makes any
    // extra reply that arrives before the check below fail the test.
    const bool handled = dispatcher.dispatch(name, std::move(*args), [&](Reply r) {
      if (++replies == 1) promise.set_value(std::move(r));
    });
    // Returning nullopt means the dispatcher did not take the name, which is how an unknown
    // command shows up.
    if (!handled) return std::nullopt;
    Reply r = promise.get_future().get();
    EXPECT_EQ(replies, 1);
    return r;
  }

  test::MemorySecretStore secrets_;
  test::TempDir dir_;
};

TEST_F(Surface, NamesMatchExactly) {
  // Case, a trailing space and the empty name all miss, because lookup is byte-exact.
  for (const char* name : {"Open_url", "OPEN_URL", "open_url ", "", "nope"}) {
    EXPECT_FALSE(call(name, "{}").has_value()) << name;
  }
  EXPECT_EQ(command_not_found_text("Open_url"), "Command Open_url not found");
}

TEST_F(Surface, ArgumentErrors) {
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {"{}",
       "invalid args `url` for command `open_url`: command open_url missing required key url"},
      {R"({"url":5})",
       "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string"},
      {R"({"url":null})",
       "invalid args `url` for command `open_url`: invalid type: null, expected a string"},
      {R"({"url":{"a":1}})",
       "invalid args `url` for command `open_url`: invalid type: map, expected a string"},
  };
  for (const Case& c : cases) {
    std::optional<Reply> r = call("open_url", c.args);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->payload, c.error) << c.args;
  }
}

TEST_F(Surface, OpenUrlRefusesAllButHttpsBeforeStartingTheLauncher) {
  const std::string script = launcher("exit 0");
  for (const char* url :
       {"http://example.com", "HTTPS://example.com", "https:/", "", "ftp://x", " https://x"}) {
    // nlohmann's dump quotes and escapes each URL, so the empty one and the one with a leading
    // space still make valid JSON.
    const std::string args = R"({"url":)" + nlohmann::json(url).dump() + "}";
    std::optional<Reply> r = call("open_url", args, command_table(), script);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->payload, "Only https URLs are permitted.") << url;
  }
  // No args file proves the launcher was never started for any of the refused URLs.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "args"));
}

TEST_F(Surface, OpenUrlRunsTheLauncherWithTheUrlAlone) {
  std::optional<Reply> r =
      call("open_url", R"({"url":"https://","extra":1})", command_table(), launcher("exit 0"));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->ok) << r->payload;
  EXPECT_EQ(r->payload, "null");
  // The launcher receives the URL as its only argument.
  EXPECT_EQ(test::read_file(dir_ / "args"), "https://\n");
}

// The Help menu's "Show Plug-ins Folder": the folder, made if missing, goes to the launcher,
// which hands it to the file manager.
TEST_F(Surface, ShowPluginsFolderHandsTheFolderToTheLauncher) {
  const std::string folder = (dir_ / "home/Library/Audio/Plug-Ins/VST3").string();
  std::optional<Reply> r = call("show_plugins_folder", "{}", command_table(), launcher("exit 0"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->payload, "null");
  EXPECT_EQ(test::read_file(dir_ / "args"), folder + "\n");
  // The folder did not exist in the fresh home, so this shows the command creates it before
  // calling the launcher.
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  const std::string exits = launcher("exit 4");
  r = call("show_plugins_folder", "{}", command_table(), exits);
  // A failing launcher is reported with the program and its argument each in double quotes,
  // followed by the exit status.
  EXPECT_EQ(r->payload, "Launcher \"" + exits + "\" \"" + folder + "\" failed with exit status: 4");
}

TEST_F(Surface, OpenUrlReportsHowTheLauncherFailed) {
  const std::string exits = launcher("exit 3");
  std::optional<Reply> r =
      call("open_url", R"({"url":"https://x.test/a b"})", command_table(), exits);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->payload,
            "Launcher \"" + exits + "\" \"https://x.test/a b\" failed with exit status: 3");

  // kill -9 $$ makes the script kill itself, so the failure is reported by signal number and name
  // rather than exit status.
  const std::string killed = launcher("kill -9 $$");
  r = call("open_url", R"({"url":"https://x"})", command_table(), killed);
  EXPECT_EQ(r->payload,
            "Launcher \"" + killed + "\" \"https://x\" failed with signal: 9 (SIGKILL)");

  r = call("open_url", R"({"url":"https://x"})", command_table(), (dir_ / "missing").string());
  // A launcher that cannot be started is reported with the operating system's text for ENOENT.
  EXPECT_EQ(r->payload, os_error_text(ENOENT));
}

TEST_F(Surface, OpenUrlWaitsOnALauncherThatStaysUpOnlySoLong) {
  // Some launchers stay up as long as the browser they started.
  const std::string stays = launcher("echo $$ > '" + (dir_ / "pid").string() + "'\nsleep 5");
  const auto start = std::chrono::steady_clock::now();
  std::optional<Reply> r = call("open_url", R"({"url":"https://x"})", command_table(), stays);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->payload, "null");
  EXPECT_TRUE(r->ok);
  // The launcher sleeps 5 seconds, so a reply in under 4 shows that the command does not wait for
  // it to exit.
  EXPECT_LT(took, std::chrono::seconds(4));

  // Reaped in the background once it ends: no zombie stays behind.
  std::string pid = test::read_file(dir_ / "pid");
  ASSERT_FALSE(pid.empty());
  // echo ends the pid with a newline, which stoi would tolerate but is dropped here anyway.
  pid.pop_back();
  // A zombie still answers kill(pid, 0); only a reaped process is gone (ESRCH).
  const pid_t process = static_cast<pid_t>(std::stoi(pid));
  const auto gone = [process] { return kill(process, 0) == -1 && errno == ESRCH; };
  // Polls up to 150 times 100 ms, about 15 seconds, to give the background reaping time to happen
  // after the 5-second sleep ends.
  for (int i = 0; i < 150 && !gone(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(gone()) << "launcher " << pid << " was not reaped";
}

// Used as both a task and an on-caller command, to show that a thrown exception becomes one error
// reply carrying its what() text.
Result<Json> throws(const Services&, const Args&) {
  throw std::runtime_error("boom");
}
Result<Json> bad_utf8(const Services&, const Args&) {
  // A lone 0xFF byte cannot be serialised as JSON, so the reply must turn into an error that
  // mentions UTF-8 rather than going missing.
  return Json("\xff");
}

TEST_F(Surface, EveryCallGetsExactlyOneReply) {
  const Command table[] = {{"throws_task", Runs::as_task, throws},
                           {"throws_here", Runs::on_caller, throws},
                           {"unserialisable", Runs::as_task, bad_utf8}};
  for (const char* name : {"throws_task", "throws_here"}) {
    std::optional<Reply> r = call(name, "{}", table);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->payload, "boom");
  }
  std::optional<Reply> r = call("unserialisable", "{}", table);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->ok);
  EXPECT_NE(r->payload.find("UTF-8"), std::string::npos) << r->payload;
}

// The headless runner: reply on stdout or stderr, and its exit statuses.
struct CliRun {
  int status;
  std::string out, err;
};

// The runner with args, started with HOME set to home when one is given.
CliRun run_cli(const std::string& args, const std::filesystem::path& home = {}) {
  test::TempDir dir;
  // HOME is set only for this one command, through a shell assignment prefix, so the runner's
  // folders land in the given directory.
  const std::string start = home.empty() ? "" : "HOME='" + home.string() + "' ";
  // args is pasted into the shell line as it stands, so callers must quote it themselves; stdout
  // and stderr go to separate files.
  const std::string command = start + CLI_PATH + " " + args + " >" + (dir / "out").string() +
                              " 2>" + (dir / "err").string();
  const int status = std::system(command.c_str());
  // WEXITSTATUS unpacks the runner's own exit code from what std::system returns.
  return {WEXITSTATUS(status), test::read_file(dir / "out"), test::read_file(dir / "err")};
}

TEST(Runner, RepliesAndExitStatuses) {
  CliRun r = run_cli("open_url '{\"url\":\"http://x\"}'");
  // A command's error exits 1, with the text and a newline on stderr and nothing on stdout.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Only https URLs are permitted.\n");
  EXPECT_EQ(r.out, "");

  r = run_cli("Open_url");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Command Open_url not found\n");

  r = run_cli("open_url");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.err,
      "invalid args `url` for command `open_url`: command open_url missing required key url\n");

  // No command, args that are not an object, unparsable JSON and an extra argument are all usage
  // errors: they exit 2 and print a line starting with the usage text.
  for (const char* usage : {"", "open_url '[]'", "open_url '{'", "open_url '{}' extra"}) {
    r = run_cli(usage);
    EXPECT_EQ(r.status, 2) << usage;
    // rfind at position 0 succeeds only when the usage text starts the error output.
    EXPECT_EQ(r.err.rfind("usage: tarnwick-hub-cli COMMAND [ARGS_JSON]", 0), 0u) << usage;
  }
}

// The runner's error line stays one line that a terminal shows and never acts on; the page
// gets the same texts unchanged.
TEST(Runner, ErrorLineHasItsControlCharactersEscaped) {
  test::TempDir home;
  struct Case {
    std::string product;
    std::string shown;  // as the product appears in the line
  } cases[] = {
      {"a/\nsecond line", "a/\\nsecond line"},
      {"a/\x1b[31mred\r\t", "a/\\x1b[31mred\\r\\t"},
      {"a/\\n is a backslash", "a/\\\\n is a backslash"},
      {"a/\x7f\xc2\x9b[2J", "a/\\x7f\\xc2\\x9b[2J"},
      {"a/caf\xc3\xa9 \xe2\x9c\x93", "a/caf\xc3\xa9 \xe2\x9c\x93"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const Json plugin = {{"slug", "s"}, {"name", "n"}, {"product", c.product}};
    const std::string args = Json{{"plugin", plugin}}.dump();
    std::string quoted = "'";
    // Each single quote in the JSON becomes '\'' so the whole text survives as one single-quoted
    // shell argument.
    for (const char ch : args) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    // The product contains "/", so the uninstall is refused before it touches anything; the
    // temporary HOME keeps the run inside the test's own folder.
    CliRun r = run_cli("uninstall_plugin " + quoted + "'", home.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "The product name \"" + c.shown + "\" contains \"/\" and cannot name a bundle.\n");
  }
  // An unknown command's name is printed the same way.
  CliRun r = run_cli("\"$(printf 'bad\\nname')\"");
  EXPECT_EQ(r.err, "Command bad\\nname not found\n");
}

}  // namespace
}  // namespace veld
