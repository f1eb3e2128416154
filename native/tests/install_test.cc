/*
 * Tests for installing and removing a plug-in, run end to end through the command dispatcher
 * against a local HTTP hub, with a temporary home folder and an in-memory secret store holding the
 * device token. Helpers build zip archives in memory and describe the plug-in, and the Install
 * fixture hands each command a fresh dispatcher over the same folders, so later calls see what
 * earlier ones left on disk. Some tests run the install in a process of their own, under fork or
 * strace, to kill it or fail chosen system calls, then check that the next operation on the
 * product mends what was left. The Progress tests poll install_progress and cancel_install while a
 * slow server feeds bytes, and ArchiveBody and copy_tree are also tested directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "base/system_error.h"
#include "install/archive_body.h"
#include "install/install.h"
#include "install/product_lock.h"
#include "install/progress.h"
#include "loopback_hub.h"
#include "platform/sha256.h"
#include "raw_hub.h"
#include "session/token.h"
#include "support/descriptors.h"
#include "support/memory_secret_store.h"
#include "support/services.h"
#include "support/temp_dir.h"
#include "zip_writer.h"

namespace veld {
namespace {

namespace fs = std::filesystem;

// A writer failure is recorded as a test failure and an empty string is returned, so the test goes
// on to fail at its own checks instead of reading an empty Result.
std::string archive(std::vector<ZipEntry> entries) {
  Result<std::string> bytes = write_zip(entries);
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? *bytes : std::string();
}

// The executable's content is the parameter, so tests tell which version was placed by reading
// Contents/MacOS/Gain; it gets mode 0755 so tests can check that modes survive extraction.
std::string gain_bundle(const std::string& binary = "gain binary") {
  return archive({ZipEntry::folder("Gain.vst3/"),
                  ZipEntry::file("Gain.vst3/Contents/MacOS/Gain", binary, 0755),
                  ZipEntry::file("Gain.vst3/Contents/Info.plist", "<plist/>")});
}

Plugin plugin(std::string product = "Gain", std::string sha256 = "") {
  Plugin p;
  p.slug = "veld-gain";
  p.name = "VELD Gain";
  p.product = std::move(product);
  p.latest = Latest{};
  p.latest->version = "1.2.0";
  p.latest->sha256 = std::move(sha256);
  return p;
}

// Uses the error_code overload, so a folder that does not exist or cannot be read gives an empty
// set instead of throwing; tests then assert "nothing here" whether or not the folder was ever
// made.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename());
  return names;
}

// Each test gets its own temporary home, loopback hub, link to that hub, folders under the home
// and a signed-in secret store.
class Install : public testing::Test {
 protected:
  // Saved here so every test starts signed in; a test that needs the signed-out state clears the
  // token and saves it back afterwards.
  Install() { EXPECT_TRUE(save_token(secrets_, "device-token-1").ok()); }

  // The hub keeps giving this answer to every GET of the download path until it is set again; the
  // content type stays zip even when the body is an error text, so only the status marks a
  // refusal.
  void answer(std::string body, int status = 200) {
    hub_.on("GET", "/api/hub/download",
            test::Answer{status, std::move(body), "application/zip", {}});
  }

  // Through the command table, as the page calls it.
  Reply call(const std::string& name, const Plugin& p) {
    // The arguments go through JSON text as {"plugin": ...}, the same shape and parsing the page's
    // calls get.
    Result<json::Value> args = json::parse(Json{{"plugin", to_json(p)}}.dump());
    EXPECT_TRUE(args.ok());
    // A new pool and dispatcher per call; link_ and folders_ are read at each call, so a test may
    // point them elsewhere between calls and the next command follows.
    TaskThreads pool;
    Dispatcher dispatcher({pool, secrets_, "/bin/false", link_, folders_});
    // The reply comes through the callback, possibly from a pool thread; the promise turns it into
    // a return value, and get() blocks until it arrives, so the pool and dispatcher outlive the
    // work.
    std::promise<Reply> reply;
    EXPECT_TRUE(dispatcher.dispatch(name, std::move(*args), [&](Reply r) { reply.set_value(r); }));
    return reply.get_future().get();
  }

  fs::path vst3() const { return home_ / "Library/Audio/Plug-Ins/VST3"; }
  // Tests compare this with "" where the registry file was never written.
  std::string registry() const {
    return test::read_file(home_ / "Library/Application Support/VELD Hub/installed.json");
  }

  test::TempDir home_;
  test::LoopbackHub hub_;
  // Members are built in declaration order, so hub_ already exists when its base address is read
  // here, and home_ exists before folders_ below takes its path.
  HubLink link_ = test::link_to(hub_.base());
  Folders folders_ = folders_in(home_.path());
  test::MemorySecretStore secrets_;
};

TEST_F(Install, DownloadsChecksExtractsPlacesAndRecords) {
  const std::string bytes = gain_bundle();
  std::string digest = sha256_hex(bytes);
  // The expected digest is upper-cased, so the install must compare hex digits without regard to
  // case.
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  answer(bytes);

  Reply r = call("install_plugin", plugin("Gain", digest));
  ASSERT_TRUE(r.ok) << r.payload;
  // The payload is JSON text, so the version comes back quoted.
  EXPECT_EQ(r.payload, "\"1.2.0\"");
  ASSERT_EQ(hub_.request_count(), 1u);
  const test::ReceivedRequest sent = hub_.requests()[0];
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.query, "slug=veld-gain&platform=mac&channel=stable");
  EXPECT_EQ(sent.header("authorization"), "Bearer device-token-1");
  EXPECT_EQ(test::read_file(vst3() / "Gain.vst3/Contents/MacOS/Gain"), "gain binary");
  struct stat st;
  ASSERT_EQ(stat((vst3() / "Gain.vst3/Contents/MacOS/Gain").c_str(), &st), 0);
  // Only the permission bits are compared: the 0755 given in the zip entry must survive
  // extraction.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(names_in(vst3()), (std::set<std::string>{"Gain.vst3"})) << "staging folder removed";
  // The registry is a JSON object from slug to version, indented by two spaces.
  EXPECT_EQ(registry(), "{\n  \"veld-gain\": \"1.2.0\"\n}");
}

// The cases run in order on one fixture, and the hub's request count is never reset, so the
// expected count is a running total.
TEST_F(Install, FailuresBeforeAnythingIsWritten) {
  const std::string bytes = gain_bundle();
  const std::string digest = sha256_hex(bytes);
  Plugin no_build = plugin();
  no_build.latest.reset();
  struct Case {
    const char* what;
    bool signed_in;
    Plugin plugin;
    std::string error;
    std::size_t requests;
  };
  // The first two fail before any request; each later case downloads once before it fails, so the
  // product name is checked only after the download. The running totals come to 0, 0, 1, 2, 3 and
  // 4.
  const Case cases[] = {
      {"signed out, no build", false, no_build, "Not signed in.", 0},
      {"no build", true, no_build, "No build available for this platform.", 0},
      {"digest differs", true, plugin("Gain", std::string(64, '0')),
       "Downloaded file failed its integrity check.", 1},
      {"digest with a line break", true, plugin("Gain", digest + "\n"),
       "Downloaded file failed its integrity check.", 1},
      {"digest with a space", true, plugin("Gain", " " + digest),
       "Downloaded file failed its integrity check.", 1},
      {"product with a slash", true, plugin("../Gain"),
       "The product name \"../Gain\" contains \"/\" and cannot name a bundle.", 1},
  };
  answer(bytes);
  std::size_t requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The signed-out case clears the token and saves it back at the end of its round, so the cases
    // after it run signed in.
    if (!c.signed_in) clear_token(secrets_);
    Reply r = call("install_plugin", c.plugin);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.payload, c.error);
    // requests += c.requests adds this case's count before the compare, giving the running total
    // traced above.
    EXPECT_EQ(hub_.request_count(), requests += c.requests);
    EXPECT_FALSE(fs::exists(home_ / "Library")) << "nothing written";
    if (!c.signed_in) {
      ASSERT_TRUE(save_token(secrets_, "device-token-1").ok());
    }
  }
}

// A refused status with a JSON body reports its "error" text; with an empty body, a generic text
// names the status code and its reason.
TEST_F(Install, RefusedStatusUsesTheServiceText) {
  answer(R"({"error":"Your session has ended."})", 401);
  EXPECT_EQ(call("install_plugin", plugin()).payload, "Your session has ended.");
  answer("", 404);
  EXPECT_EQ(call("install_plugin", plugin()).payload, "Request failed (404 Not Found)");
}

// Each case installs over the one before, and a marker file named "which" says which bundle in the
// archive was chosen and placed as Gain.vst3.
TEST_F(Install, WhereTheBundleIsFound) {
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::string installed;  // a file inside the installed bundle that says which one it was
  };
  // Aaa.vst3 comes before Gain.vst3 in the archive yet loses, so the product's own name decides,
  // not order; a folder whose name does not end in .vst3 is searched, and so is one ending in
  // capital .VST3; a link to a folder is not entered, but the real folder is still found.
  const Case cases[] = {
      {"named after the product, beside another bundle",
       {ZipEntry::file("Aaa.vst3/which", "other"), ZipEntry::file("Gain.vst3/which", "named")},
       "named"},
      {"nested in a versioned folder under its own name",
       {ZipEntry::file("Gain-1.2/Legacy.vst3/which", "nested")},
       "nested"},
      {"capital VST3 is searched inside",
       {ZipEntry::file("Gain.VST3/Inner.vst3/which", "inner")},
       "inner"},
      {"a link to a folder is not entered",
       {ZipEntry::symlink("a-link", "b"), ZipEntry::file("b/Real.vst3/which", "real")},
       "real"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    answer(archive(c.entries));
    Reply r = call("install_plugin", plugin());
    ASSERT_TRUE(r.ok) << r.payload;
    // Whatever the bundle was called inside the archive, it is placed under the product's name.
    EXPECT_EQ(test::read_file(vst3() / "Gain.vst3/which"), c.installed);
  }

  // A plain file named after the bundle becomes the destination.
  fs::remove_all(vst3() / "Gain.vst3");
  // A plain file named after the bundle counts as the bundle.
  answer(archive({ZipEntry::file("Gain.vst3", "one file")}));
  Reply r = call("install_plugin", plugin());
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_EQ(test::read_file(vst3() / "Gain.vst3"), "one file");
}

TEST_F(Install, NoBundleKeepsTheStagingFolderUntilTheNextInstall) {
  // The link "loop" points at its own folder, so the search for a bundle must not follow it or it
  // would never end.
  answer(archive({ZipEntry::file("readme.txt", "no bundle here"), ZipEntry::symlink("loop", ".")}));
  Reply r = call("install_plugin", plugin());
  EXPECT_EQ(r.payload, "no .vst3 bundle inside the download");
  // On this failure the staging folder stays with what was extracted, for the next install of the
  // product to clear.
  EXPECT_EQ(test::read_file(vst3() / ".Gain.vst3.tmp/readme.txt"), "no bundle here");
  EXPECT_EQ(registry(), "");

  answer(gain_bundle());
  r = call("install_plugin", plugin());
  ASSERT_TRUE(r.ok) << r.payload;
  // Only the bundle is left: the earlier staging folder was cleared.
  EXPECT_EQ(names_in(vst3()), (std::set<std::string>{"Gain.vst3"}));
}

TEST_F(Install, ReinstallReplacesTheBundle) {
  answer(gain_bundle("v1"));
  ASSERT_TRUE(call("install_plugin", plugin()).ok);
  // A file added by hand shows whether the second install replaces the bundle whole or merges into
  // it.
  test::write_file(vst3() / "Gain.vst3/Contents/added-by-hand", "x");

  answer(gain_bundle("v2"));
  Reply r = call("install_plugin", plugin());
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_EQ(r.payload, "\"1.2.0\"");
  EXPECT_EQ(test::read_file(vst3() / "Gain.vst3/Contents/MacOS/Gain"), "v2");
  EXPECT_FALSE(fs::exists(vst3() / "Gain.vst3/Contents/added-by-hand")) << "replaced, not merged";
  EXPECT_EQ(names_in(vst3()), (std::set<std::string>{"Gain.vst3"}));
  EXPECT_EQ(registry(), "{\n  \"veld-gain\": \"1.2.0\"\n}");
}

// A link to a folder stands where the bundle goes; the install must replace the link itself,
// leaving the folder it points to and its file as they were.
TEST_F(Install, ALinkAtTheDestinationIsReplacedNotItsTarget) {
  test::write_file(home_ / "elsewhere/Gain.vst3/keep", "mine");
  fs::create_directories(vst3());
  fs::create_directory_symlink(home_ / "elsewhere/Gain.vst3", vst3() / "Gain.vst3");
  answer(gain_bundle());
  Reply r = call("install_plugin", plugin());
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_FALSE(fs::is_symlink(vst3() / "Gain.vst3"));
  EXPECT_EQ(test::read_file(home_ / "elsewhere/Gain.vst3/keep"), "mine");
}

// Links to a folder that does not exist stand at both the staging and the destination names;
// neither may stop the install.
TEST_F(Install, LinksToNothingDoNotBlockTheInstall) {
  fs::create_directories(vst3());
  fs::create_directory_symlink(home_ / "gone", vst3() / ".Gain.vst3.tmp");
  fs::create_directory_symlink(home_ / "gone", vst3() / "Gain.vst3");
  answer(gain_bundle());
  Reply r = call("install_plugin", plugin());
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_EQ(test::read_file(vst3() / "Gain.vst3/Contents/MacOS/Gain"), "gain binary");
  EXPECT_EQ(names_in(vst3()), (std::set<std::string>{"Gain.vst3"}));
}

// After a good install of v1, each failing body must leave the v1 binary and the registry exactly
// as they were.
TEST_F(Install, AFailedInstallLeavesTheOldBundleAndTheRegistry) {
  answer(gain_bundle("v1"));
  ASSERT_TRUE(call("install_plugin", plugin()).ok);
  const std::string before = registry();

  ZipEntry damaged = ZipEntry::file("Gain.vst3/Contents/MacOS/Gain", "v2", 0755);
  damaged.bad_crc = true;
  // A damaged checksum fails during extraction, a body that is not a zip fails on opening, and an
  // entry path climbing out with ".." is refused as invalid.
  const std::pair<std::string, std::string> failures[] = {
      {archive({damaged}), "i/o error: Invalid checksum"},
      {"not a zip", "invalid Zip archive: no end of central directory record"},
      {archive({ZipEntry::file("../Gain.vst3/x", "y")}), "invalid Zip archive: Invalid file path"},
  };
  for (const auto& [body, error] : failures) {
    answer(body);
    Plugin next = plugin();
    // The failed attempts carry version 2.0.0, so any write to the registry would show in the
    // compare.
    next.latest->version = "2.0.0";
    EXPECT_EQ(call("install_plugin", next).payload, error);
    EXPECT_EQ(test::read_file(vst3() / "Gain.vst3/Contents/MacOS/Gain"), "v1");
    EXPECT_EQ(registry(), before);
  }
}

TEST_F(Install, ProductWithNulFailsAtTheStagingFolder) {
  answer(gain_bundle());
  // The product name holds a NUL byte at its third character; the length 5 keeps it in the string.
  Reply r = call("install_plugin", plugin(std::string("Ga\0in", 5)));
  EXPECT_EQ(r.payload, "file name contained an unexpected NUL byte");
  // Nothing is left in the VST3 folder, not even a staging folder.
  EXPECT_EQ(names_in(vst3()), std::set<std::string>{});
}

// Installs of one product share the staging folder and the destination; they must queue.
TEST_F(Install, InstallsOfOneProductDoNotSpoilEachOther) {
  // A 4 MiB binary (4 << 20 = 4,194,304 bytes) makes each extraction long enough for the four
  // installs below to overlap.
  std::string big(4 << 20, 'x');
  answer(gain_bundle(big));
  std::vector<std::future<Reply>> running;
  for (int i = 0; i < 4; ++i) {
    // Each call builds its own pool and dispatcher, so the four run at once and only the install's
    // own queueing keeps them from sharing the staging folder at the same time.
    running.push_back(
        std::async(std::launch::async, [&] { return call("install_plugin", plugin()); }));
  }
  for (auto& f : running) {
    Reply r = f.get();
    EXPECT_TRUE(r.ok) << r.payload;
  }
  // The full size shows the final binary was not written by two installs at once.
  EXPECT_EQ(test::read_file(vst3() / "Gain.vst3/Contents/MacOS/Gain").size(), big.size());
  EXPECT_EQ(names_in(vst3()), (std::set<std::string>{"Gain.vst3"}));
}

// The window and the headless runner are separate processes; they must queue as well.
TEST_F(Install, WaitsWhileAnotherProcessHoldsTheProduct) {
  // The child says so once it holds the product, then holds it until its pipe closes.
  int held[2], release[2];
  // held tells the parent the child has the lock; release keeps the child holding it until the
  // parent closes the write end.
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child's lock lives in a block, so it is released before _exit; _exit skips the destructors
  // and exit handlers copied from the test process.
  if (pid == 0) {
    close(held[0]);
    close(release[1]);
    {
      const Result<ProductLock> lock = ProductLock::acquire(folders_, "Gain");
      if (!lock) _exit(1);
      if (write(held[1], "h", 1) != 1) _exit(1);
      char c;
      // read returns 0 once the parent closes its end, ending the wait; a read cut short by a
      // signal fails with EINTR and is tried again.
      while (read(release[0], &c, 1) < 0 && errno == EINTR) {
      }
    }
    _exit(0);
  }
  // Closing the unused write end means the read below sees end of file if the child dies before
  // writing, instead of blocking forever.
  close(held[1]);
  close(release[0]);
  char c = 0;
  const bool holding = read(held[0], &c, 1) == 1;
  close(held[0]);
  if (holding) {
    // Removal is a command that takes the product's lock too, so it must wait while the child
    // holds it.
    std::future<Reply> pending =
        std::async(std::launch::async, [&] { return call("uninstall_plugin", plugin()); });
    // Still pending after 300 ms means the removal is blocked, and the registry must not have been
    // touched yet.
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the removal went ahead while another process held the product";
    EXPECT_EQ(registry(), "");
    // Closing the write end ends the child's read, which drops the lock and lets the removal go
    // ahead.
    close(release[1]);
    const Reply r = pending.get();
    EXPECT_TRUE(r.ok) << r.payload;
    // The removal, once let through, writes an empty registry.
    EXPECT_EQ(registry(), "{}");
  } else {
    // Closing release here keeps a child that got stuck after taking the lock from waiting
    // forever.
    close(release[1]);
    ADD_FAILURE() << "the child never said it held the product";
  }
  int status = 0;
  // The child exits 0 only if it took the lock and wrote its byte.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A lock that cannot be taken stops the command before it writes anything, and a link
// planted at a lock file's name is refused, not followed.
TEST_F(Install, LockFilesThatCannotBeTakenFailTheCommand) {
  // The folder holding the registry and the locks folder under it.
  const fs::path data = home_ / "Library/Application Support/VELD Hub";
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::vector<std::string> errors;  // any one of them
    bool first = true;  // taken before anything is written (the registry's comes last)
  };
  // A link opened as a folder without following it: Linux says "not a folder", macOS "a link".
  const std::vector<std::string> link_refused = {os_error_text(ENOTDIR), os_error_text(ELOOP)};
  // Each case plants one obstacle; every one must stop both commands with the expected error, and
  // only the last is met after the VST3 folder may already exist.
  const Case cases[] = {
      {"the locks folder is a plain file",
       [&] { test::write_file(data / "locks", "not a folder"); },
       {os_error_text(ENOTDIR)}},
      {"the locks folder is a link",
       [&] {
         fs::create_directories(data);
         fs::create_directory_symlink(home_ / "outside", data / "locks");
       },
       link_refused},
      {"the locks folder is a link to nothing",
       [&] {
         fs::create_directories(data);
         fs::create_directory_symlink(home_ / "outside/gone", data / "locks");
       },
       link_refused},
      {"the product's lock file is a link",
       [&] {
         fs::create_directories(data / "locks");
         fs::create_symlink(home_ / "outside/planted", data / "locks/Gain.lock");
       },
       {os_error_text(ELOOP)}},
      {"the registry's lock file is a link",
       [&] {
         fs::create_directories(data);
         fs::create_symlink(home_ / "outside/planted", data / ".installed.json.lock");
       },
       {os_error_text(ELOOP)},
       false},
  };
  answer(gain_bundle());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round starts from no Library folder, and an empty "outside" folder shows anything made
    // through a link.
    fs::remove_all(home_ / "Library");
    fs::create_directories(home_ / "outside");
    c.plant();
    // Install and removal take the same locks, so both must fail the same way.
    for (const char* command : {"install_plugin", "uninstall_plugin"}) {
      Reply r = call(command, plugin());
      EXPECT_FALSE(r.ok) << command;
      // Any of the listed texts is accepted, since Linux and macOS report a refused link
      // differently.
      EXPECT_TRUE(std::find(c.errors.begin(), c.errors.end(), r.payload) != c.errors.end())
          << command << ": " << r.payload;
      if (c.first) {
        EXPECT_FALSE(fs::exists(vst3())) << command;
      }
      // Neither command may write the registry in any case.
      EXPECT_EQ(registry(), "") << command;
    }
    EXPECT_EQ(names_in(home_ / "outside"), std::set<std::string>{})
        << "nothing made through a link";
  }
}

// A crash between the two renames of a replacement leaves the old bundle aside and no bundle
// in place; the next operation on the product finishes the job under its lock.
TEST_F(Install, AnInterruptedReplacementIsFinishedByTheNextOperation) {
  // The name an old bundle is moved to while its replacement goes into place.
  const fs::path aside = vst3() / ".Gain.vst3.old";
  auto bundle_with = [](const fs::path& at, const std::string& which) {
    test::write_file(at / "Contents/which", which);
  };
  struct Case {
    const char* what;
    bool in_place;       // a bundle stands at the destination
    bool aside_is_file;  // a plain file, not an old bundle, stands aside
    const char* command;
    std::string body;
    std::string error;  // empty: succeeds
    std::string left;   // what the destination holds afterwards; empty: nothing
  };
  const std::string no_bundle = archive({ZipEntry::file("readme.txt", "no bundle")});
  // With an old bundle aside: a failed install puts it back, a good one replaces it, a bundle
  // already in place wins and the aside copy is dropped, removal clears both. A plain file aside
  // is only cleared, never put in place.
  const Case cases[] = {
      {"old copy put back when the install fails", false, false, "install_plugin", no_bundle,
       "no .vst3 bundle inside the download", "old"},
      {"old copy replaced by the install", false, false, "install_plugin", "", "", "new"},
      {"old copy dropped beside a bundle in place", true, false, "install_plugin", no_bundle,
       "no .vst3 bundle inside the download", "placed"},
      {"old copy removed with the product", false, false, "uninstall_plugin", "", "", ""},
      {"a plain file aside does not block an install", true, true, "install_plugin", "", "", "new"},
      {"a plain file aside with nothing in place", false, true, "install_plugin", no_bundle,
       "no .vst3 bundle inside the download", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty VST3 folder with only what it plants.
    fs::remove_all(vst3());
    if (c.aside_is_file) {
      test::write_file(aside, "litter");
    } else {
      bundle_with(aside, "old");
    }
    if (c.in_place) bundle_with(vst3() / "Gain.vst3", "placed");
    Plugin p = plugin();
    // An empty body in a case stands for a good archive whose marker reads "new".
    answer(c.body.empty() ? archive({ZipEntry::file("Gain.vst3/Contents/which", "new")}) : c.body);
    Reply r = call(c.command, p);
    // A success compares as "", so one line checks both outcomes.
    EXPECT_EQ(r.ok ? "" : r.payload, c.error);
    // symlink_status is used so that even a link left at the aside name counts as something there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(aside))) << "nothing left aside";
    if (c.left.empty()) {
      EXPECT_FALSE(fs::exists(vst3() / "Gain.vst3"));
    } else {
      EXPECT_EQ(test::read_file(vst3() / "Gain.vst3/Contents/which"), c.left);
    }
  }
}

// Every system call that renames, for strace to trace or fail (a pattern: the names differ
// between kernels).
constexpr const char* kRenames = "/^rename";

// The same crash for real: the install is killed as it renames the new bundle into place.
TEST_F(Install, AnInstallKilledBetweenItsRenamesIsMended) {
  // Skipped where strace cannot be found, since the crash is made by strace.
  if (std::system("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is not installed";
  answer(gain_bundle("v1"));
  ASSERT_TRUE(call("install_plugin", plugin()).ok);
  const std::string recorded = registry();

  answer(gain_bundle("v2"));
  const std::string args = to_json(plugin()).dump();
  // strace traces only renames, discards its trace, and at the second rename sends SIGKILL to the
  // runner: the first moved v1 aside, the second would have moved v2 into place.
  const std::string command = "strace -qq -o /dev/null -e trace=" + std::string(kRenames) +
                              " -e inject=" + kRenames +
                              ":signal=KILL:when=2 " INSTALL_RUNNER_PATH " '" + hub_.base() +
                              "' '" + home_.path().string() + "' '" + args + "' >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  // A process killed by a signal shows up as exit status 128 plus the signal number, 137 for
  // SIGKILL.
  ASSERT_EQ(WEXITSTATUS(status), 128 + SIGKILL) << "killed at the second rename";
  // The state the crash leaves: nothing in place, v1 aside, and the registry as it was before.
  EXPECT_FALSE(fs::exists(vst3() / "Gain.vst3"));
  EXPECT_EQ(test::read_file(vst3() / ".Gain.vst3.old/Contents/MacOS/Gain"), "v1");
  EXPECT_EQ(registry(), recorded);

  // The next install finds v1 aside, deals with it under the product's lock, and places v3 with
  // nothing else left.
  answer(gain_bundle("v3"));
  Reply r = call("install_plugin", plugin());
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_EQ(test::read_file(vst3() / "Gain.vst3/Contents/MacOS/Gain"), "v3");
  EXPECT_EQ(names_in(vst3()), (std::set<std::string>{"Gain.vst3"}));
}

TEST_F(Install, DeepFoldersNeedFewDescriptors) {
  // A bundle 200 folders deep, far more levels than the 64 descriptors allowed below.
  std::string deep = "Gain.vst3/";
  for (int i = 0; i < 200; ++i) deep += "d/";
  answer(archive({ZipEntry::file(deep + "bottom", "deep")}));
  test::FewDescriptors limit(64);
  // The limit holds for both rounds and the removal, so the walks over the tree must not keep one
  // descriptor open per level.
  for (int round = 0; round < 2; ++round) {  // the second replaces the first
    Reply r = call("install_plugin", plugin());
    ASSERT_TRUE(r.ok) << r.payload;
  }
  EXPECT_EQ(names_in(vst3()), (std::set<std::string>{"Gain.vst3"}));
  Reply r = call("uninstall_plugin", plugin());
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_EQ(names_in(vst3()), std::set<std::string>{});
}

// One install in a process of its own, run by strace, which fails the system calls that the
// given "inject=" expressions name; with at most fd_limit descriptors when one is given.
// The runner's reply or error text, and whether it succeeded.
Reply install_with_faults(const std::string& hub_base, const fs::path& scratch, const Plugin& p,
                          const std::vector<std::string>& injections, int fd_limit = 0) {
  std::string command;
  // ulimit applies to the shell, and through exec to strace and the runner it starts.
  if (fd_limit > 0) command += "ulimit -n " + std::to_string(fd_limit) + " && ";
  // exec replaces the shell with strace, so the status below is strace's, which follows the
  // runner's.
  command += "exec strace -qq -o /dev/null";
  // Each injection gets its own -e option, so several calls can be failed in one run.
  for (const std::string& injection : injections) command += " -e inject=" + injection;
  // The runner's output goes to a file in the scratch folder, which is also the home the runner
  // installs into.
  const fs::path out = scratch / "runner.out";
  command += " " INSTALL_RUNNER_PATH " '" + hub_base + "' '" + scratch.string() + "' '" +
             to_json(p).dump() + "' >'" + out.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  std::string text = test::read_file(out);
  // The runner ends its line with a newline; it is dropped so the text compares with error strings
  // as they are.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  // Success only on a normal exit with status 0; a kill or exit 1 counts as failure.
  return Reply{WIFEXITED(status) && WEXITSTATUS(status) == 0, text};
}

// The bundle cannot be renamed into place (another volume), so it is copied: at any depth
// under a low descriptor limit, and without leaving half a bundle when the copy fails.
TEST_F(Install, TheCopyFallbackIsBoundedAndLeavesNoHalfBundle) {
  if (std::system("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is not installed";
  // An injection that fails renames with EXDEV at the occurrences appended, making the install
  // fall back to copying.
  const std::string exdev = std::string(kRenames) + ":error=EXDEV:when=";

  // 300 levels under a 64-descriptor limit, so the copy must not hold a descriptor per level
  // either.
  std::string deep = "Gain.vst3/";
  for (int i = 0; i < 300; ++i) deep += "d/";
  answer(archive(
      {ZipEntry::file(deep + "bottom", "deep", 0755), ZipEntry::symlink(deep + "link", "bottom")}));
  // In a first install the bundle's own rename is the first one, so failing rename 1 sends it
  // through the copy.
  Reply r = install_with_faults(hub_.base(), home_.path(), plugin(), {exdev + "1"}, 64);
  ASSERT_TRUE(r.ok) << r.payload;
  // The path of the bottom file: deep without its final slash, then bottom.
  const fs::path bottom = vst3() / deep.substr(0, deep.size() - 1) / "bottom";
  EXPECT_EQ(test::read_file(bottom), "deep");
  // The copy keeps the 0755 mode, and the link stays a link with its relative target.
  EXPECT_EQ(fs::status(bottom).permissions(), fs::perms(0755));
  EXPECT_EQ(fs::read_symlink(bottom.parent_path() / "link"), "bottom");
  EXPECT_EQ(names_in(vst3()), (std::set<std::string>{"Gain.vst3"}));
  EXPECT_EQ(registry(), "{\n  \"veld-gain\": \"1.2.0\"\n}");

  // The copy fails at the bundle's one link: the extraction makes the first, the copy the
  // second.
  const std::string copy_fails = "symlinkat:error=ENOSPC:when=2";
  const std::string with_link =
      archive({ZipEntry::file("Gain.vst3/Contents/MacOS/Gain", "v2", 0755),
               ZipEntry::file("Gain.vst3/Contents/Info.plist", "<plist/>"),
               ZipEntry::symlink("Gain.vst3/Contents/Resources/current", "../MacOS/Gain")});
  struct Case {
    const char* what;
    bool had_old;
    std::string renames_failing;  // the bundle's, and the old bundle's way back
    std::string error;
    std::string left;  // what the destination holds afterwards; empty: nothing
  };
  // Without an old bundle the bundle's rename is the first; with one, rename 1 moves the old
  // bundle aside, 2 is the bundle's and 3 brings the old one back. Failing 2..3 fails both, so the
  // error names both and the old bundle stays aside.
  const Case cases[] = {
      {"first install", false, "1", os_error_text(ENOSPC), ""},
      {"the old bundle comes back", true, "2", os_error_text(ENOSPC), "v1"},
      {"the old bundle cannot come back", true, "2..3",
       os_error_text(ENOSPC) +
           "; the previous version could not be put back: " + os_error_text(EXDEV),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with no Library; cases with an old bundle first install v1 in this process,
    // without faults.
    fs::remove_all(home_ / "Library");
    if (c.had_old) {
      answer(gain_bundle("v1"));
      ASSERT_TRUE(call("install_plugin", plugin()).ok);
    }
    const std::string before = registry();
    answer(with_link);
    Plugin next = plugin();
    // Version 2.0.0, so a registry write would show against before.
    next.latest->version = "2.0.0";
    r = install_with_faults(hub_.base(), home_.path(), next,
                            {exdev + c.renames_failing, copy_fails});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.payload, c.error);
    if (c.left.empty()) {
      // symlink_status, so even a link left at the bundle's name counts as something there.
      EXPECT_FALSE(fs::exists(fs::symlink_status(vst3() / "Gain.vst3")));
    } else {
      EXPECT_EQ(test::read_file(vst3() / "Gain.vst3/Contents/MacOS/Gain"), c.left);
    }
    EXPECT_EQ(registry(), before);
  }

  // The old bundle left aside by the last case is put back by the next operation on the
  // product, even one that then fails.
  EXPECT_EQ(test::read_file(vst3() / ".Gain.vst3.old/Contents/MacOS/Gain"), "v1");
  // An install with no bundle still puts the old bundle back before it fails.
  answer(archive({ZipEntry::file("readme.txt", "no bundle")}));
  EXPECT_EQ(call("install_plugin", plugin()).payload, "no .vst3 bundle inside the download");
  EXPECT_EQ(test::read_file(vst3() / "Gain.vst3/Contents/MacOS/Gain"), "v1");
  EXPECT_FALSE(fs::exists(vst3() / ".Gain.vst3.old"));
}

// Every product whose bundle name fits a file name (255 bytes) can be installed, replaced and
// removed, its hidden names shortened where they would not fit; a longer one is refused
// before anything is written.
TEST_F(Install, LongProductNames) {
  const std::string no_bundle = archive({ZipEntry::file("readme.txt", "no bundle")});
  // The bundle names come to 249, 250 and 254 bytes. The hidden names add a dot and ".tmp" or
  // ".old", ten bytes in all: 245 gives 255 and fits, while 246 and 250 give 256 and 260 and must
  // be shortened.
  for (const std::size_t length : {245u, 246u, 250u}) {
    SCOPED_TRACE(length);
    fs::remove_all(home_ / "Library");
    const Plugin p = plugin(std::string(length, 'G'));
    const std::string bundle = p.product + ".vst3";

    // Removing a product that was never installed succeeds.
    Reply r = call("uninstall_plugin", p);
    EXPECT_TRUE(r.ok) << "nothing to remove: " << r.payload;
    answer(no_bundle);
    EXPECT_EQ(call("install_plugin", p).payload, "no .vst3 bundle inside the download");
    const std::set<std::string> staged = names_in(vst3());
    // Exactly one entry, the staging folder, whatever form its name took.
    ASSERT_EQ(staged.size(), 1u) << "the staging folder";
    if (length == 245) {
      EXPECT_EQ(*staged.begin(), "." + bundle + ".tmp") << "names that fit keep their form";
    }
    answer(gain_bundle());
    // The second round puts the first bundle aside under the aside name, also shortened where
    // needed, and must clear it.
    for (int round = 0; round < 2; ++round) {  // the second puts the first aside
      r = call("install_plugin", p);
      ASSERT_TRUE(r.ok) << r.payload;
    }
    EXPECT_EQ(names_in(vst3()), std::set<std::string>{bundle});
    EXPECT_EQ(test::read_file(vst3() / bundle / "Contents/MacOS/Gain"), "gain binary");
    r = call("uninstall_plugin", p);
    EXPECT_TRUE(r.ok) << r.payload;
    EXPECT_EQ(names_in(vst3()), std::set<std::string>{});
  }

  fs::remove_all(home_ / "Library");
  answer(gain_bundle());
  for (const char* command : {"install_plugin", "uninstall_plugin"}) {
    // 251 bytes plus ".vst3" would be 256, past a file name's 255, so both commands refuse before
    // any write.
    Reply r = call(command, plugin(std::string(251, 'G')));
    EXPECT_EQ(r.payload, "The product name is too long to name a bundle: 251 bytes, at most 250.")
        << command;
    EXPECT_FALSE(fs::exists(home_ / "Library")) << command;
  }
}

// A download that breaks off is resumed, and its digest covers the whole body: a resumed part
// that belongs to another archive fails the check, with nothing written. A small threshold
// sends the archive through the unnamed file, as a large one would go.
TEST_F(Install, ResumedDownloadsAreCheckedWhole) {
  // A 64-byte threshold sends even this small archive into the unnamed file; the destructor sets 0
  // back so later tests get the default.
  struct SmallThreshold {
    SmallThreshold() { ArchiveBody::set_threshold_for_tests(64); }
    ~SmallThreshold() { ArchiveBody::set_threshold_for_tests(0); }
  } threshold;
  const std::string v1 = gain_bundle("binary one");
  const std::string v2 = gain_bundle("binary two");
  // Both archives have the same size, so one Content-Range header fits either second half.
  ASSERT_EQ(v1.size(), v2.size());
  const std::size_t cut = v1.size() / 2;
  const std::string length = std::to_string(v1.size());
  // The first reply announces the full length but sends only the first half and stops; the second
  // answers the resume with 206 and the rest taken from the given archive. With 400 bytes, cut is
  // 200 and the range reads bytes 200-399/400.
  const auto replies = [&](const std::string& rest) {
    return std::vector<std::string>{
        "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: " + length + "\r\n\r\n" +
            v1.substr(0, cut),
        "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(v1.size() - cut) +
            "\r\nContent-Range: bytes " + std::to_string(cut) + "-" +
            std::to_string(v1.size() - 1) + "/" + length + "\r\n\r\n" + rest.substr(cut)};
  };
  {
    // The second half comes from v2, so the whole body matches neither archive and fails v1's
    // digest even though each part arrived whole.
    test::RawHub server(replies(v2));
    link_ = test::link_to(server.base());
    Reply r = call("install_plugin", plugin("Gain", sha256_hex(v1)));
    EXPECT_EQ(r.payload, "Downloaded file failed its integrity check.");
    // Two request heads show the download was resumed, not started over.
    EXPECT_EQ(server.heads().size(), 2u);
    // Not even the home's first folder exists.
    EXPECT_EQ(names_in(home_.path()), std::set<std::string>{}) << "nothing written";
  }
  // With v1's own second half, the resumed body passes and installs.
  test::RawHub server(replies(v1));
  link_ = test::link_to(server.base());
  Reply r = call("install_plugin", plugin("Gain", sha256_hex(v1)));
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_EQ(test::read_file(vst3() / "Gain.vst3/Contents/MacOS/Gain"), "binary one");
  EXPECT_EQ(names_in(vst3()), (std::set<std::string>{"Gain.vst3"}));
}

// The body and its digest, which a thread of its own computes behind the bytes as they arrive,
// whatever way the body is kept: reserved from its length, grown without one, moved to the
// file part-way, or started over after a first try.
TEST(ArchiveBodyDigest, CoversTheWholeBodyHoweverItIsKept) {
  struct Case {
    const char* what;
    std::uint64_t threshold;  // 0: the default
    bool announced;
    bool started_over;
  } cases[] = {
      {"reserved in memory", 0, true, false},
      {"grown in memory", 0, false, false},
      {"in the file from the start", 4096, true, false},
      {"moved to the file part-way", 100'000, false, false},
      {"started over in memory", 0, true, true},
      {"started over, moved to the file", 100'000, false, true},
  };
  std::string body;
  // A body of numbers joined by commas, built until it reaches 300,000 bytes, so no two pieces
  // look alike.
  for (std::size_t i = 0; body.size() < 300'000; ++i) body += std::to_string(i * 7919) + ',';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveBody::set_threshold_for_tests(c.threshold);
    const test::TempDir dir;
    ArchiveBody kept(dir.path(), true);
    // When announced, the length is given to begin; otherwise the body is kept without one.
    const auto length = c.announced ? std::optional<std::uint64_t>(body.size()) : std::nullopt;
    // A start-over first begins and appends 150,000 bytes of 'z'; the second begin must drop them
    // from both the bytes and the digest.
    if (c.started_over) {
      ASSERT_TRUE(kept.begin(length));
      ASSERT_TRUE(kept.append(std::string(150'000, 'z')));
    }
    ASSERT_TRUE(kept.begin(length));
    // Pieces of every size, the way a transfer hands them on.
    for (std::size_t at = 0, step = 1; at < body.size(); at += step, step = step * 3 + 1) {
      ASSERT_TRUE(kept.append(std::string_view(body).substr(at, step)));
    }
    Result<std::string_view> bytes = kept.bytes();
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    // Compared with == so that a failure does not print two 300 KB strings.
    EXPECT_TRUE(*bytes == body);
    EXPECT_EQ(kept.digest_hex(), sha256_hex(body));
    // Both thresholds in the cases, 4,096 and 100,000, are below the body's size, so the body ends
    // in the file exactly when a threshold is set.
    EXPECT_EQ(kept.spooled(), c.threshold != 0);
  }
  // The default is set back so later tests are not left with the last case's threshold.
  ArchiveBody::set_threshold_for_tests(0);
}

// A small volume of its own: a tmpfs mounted for the test (root only, else skipped).
class SmallVolume {
 public:
  // Mounts a 1 MiB tmpfs only when running as root; mounted_ records the outcome so the destructor
  // unmounts only what this object mounted.
  explicit SmallVolume(const fs::path& at) : at_(at) {
    fs::create_directories(at);
    const std::string command =
        "mount -t tmpfs -o size=1m veld-test '" + at.string() + "' 2>/dev/null";
    mounted_ = geteuid() == 0 && std::system(command.c_str()) == 0;
  }
  ~SmallVolume() {
    if (mounted_) (void)std::system(("umount '" + at_.string() + "'").c_str());
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

TEST_F(Install, RoomIsCheckedBeforeAnythingIsWritten) {
  const fs::path small = home_ / "small";
  SmallVolume volume(small);
  if (!volume.mounted()) GTEST_SKIP() << "needs root and tmpfs to mount a small volume";
  // From here the commands install under the small volume.
  folders_ = folders_in(small);
  const std::string refused = "Not enough free space on " + small.string() + ": ";

  // A download announced beyond the volume's room, large enough to go to a file: refused at
  // its head.
  {
    // A 1,024-byte threshold sends the announced body to the file, where room is checked against
    // the announced length.
    struct SmallThreshold {
      SmallThreshold() { ArchiveBody::set_threshold_for_tests(1024); }
      ~SmallThreshold() { ArchiveBody::set_threshold_for_tests(0); }
    } threshold;
    // Announces 2,097,152 bytes (2 MiB) on a 1 MiB volume but sends only 4,096, so the refusal
    // must come from the head, not the bytes.
    test::RawHub server(
        {"HTTP/1.1 200 OK\r\nContent-Length: 2097152\r\n\r\n" + std::string(4096, 'x')});
    link_ = test::link_to(server.base());
    Reply r = call("install_plugin", plugin());
    // The link is pointed back at the loopback hub before the next part.
    link_ = test::link_to(hub_.base());
    EXPECT_EQ(r.payload, refused + "2.0 MB needed, 1.0 MB free.");
    EXPECT_EQ(names_in(small), std::set<std::string>{});
  }

  // A small archive whose files would not fit once extracted: refused once its directory is
  // read, before the VST3 folder is made.
  answer(archive(
      {ZipEntry::folder("Gain.vst3/"),
       ZipEntry::file("Gain.vst3/Contents/Resources/silence", std::string(4 << 20, '\0'))}));
  Reply r = call("install_plugin", plugin());
  EXPECT_EQ(r.payload, refused + "4.0 MB needed, 1.0 MB free.");
  EXPECT_EQ(names_in(small), std::set<std::string>{});
}

// The unnamed file goes with the process, however it ends.
TEST_F(Install, AKilledDownloadLeavesNoFile) {
  // A server that keeps the download going far longer than the test needs.
  test::RawHub slow;
  // Announced beyond the threshold, so the body goes to the file from its first byte.
  slow.on("/api/hub/download", {"HTTP/1.1 200 OK\r\nContent-Length: 300000000\r\n\r\n",
                                std::string(200, 'x'), std::chrono::milliseconds(5)});
  const std::string args = to_json(plugin()).dump();
  int told[2];
  ASSERT_EQ(pipe(told), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child's standard output becomes the pipe, so the runner's "receiving" line reaches the
    // parent.
    dup2(told[1], STDOUT_FILENO);
    execl(INSTALL_RUNNER_PATH, INSTALL_RUNNER_PATH, slow.base().c_str(), home_.path().c_str(),
          args.c_str(), "tell", static_cast<char*>(nullptr));
    // Reached only if exec fails; 127 marks that.
    _exit(127);
  }
  // Closing the parent's copy of the write end lets the read below end if the child dies without
  // writing.
  close(told[1]);
  // Killed once its first bytes are kept: the file exists then, unnamed.
  std::string line;
  // Reads up to the first newline, at most 16 characters, so a child that prints something else
  // cannot keep the loop running.
  for (char c; line.size() < 16 && read(told[0], &c, 1) == 1 && c != '\n';) line += c;
  close(told[0]);
  EXPECT_EQ(line, "receiving");
  // SIGKILL leaves the runner no chance to clean up, so any file left would have to carry a name
  // on disk.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  std::vector<std::string> left;
  // Every path under the home; an empty list means the kept bytes never had a name anywhere there.
  for (const auto& e : fs::recursive_directory_iterator(home_.path())) {
    left.push_back(e.path().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{});
}

// The fallback when the bundle cannot be renamed into place.
TEST(CopyTree, CopiesDataModesAndLinksAsLinks) {
  test::TempDir dir;
  test::write_file(dir / "from/Contents/MacOS/Gain", "binary");
  // Mode 0750 differs from common defaults, so the check below shows the mode was copied.
  fs::permissions(dir / "from/Contents/MacOS/Gain", fs::perms(0750));
  test::write_file(dir / "from/Contents/Resources/big", std::string(3 << 20, 'r'));
  fs::create_symlink("MacOS/Gain", dir / "from/Contents/current");
  // A link to its parent folder: followed, the copy would never end, so it must be copied as a
  // link.
  fs::create_directory_symlink("..", dir / "from/Contents/loop");

  Status s = copy_tree(dir / "from", dir / "to/Gain.vst3");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(test::read_file(dir / "to/Gain.vst3/Contents/MacOS/Gain"), "binary");
  EXPECT_EQ(fs::status(dir / "to/Gain.vst3/Contents/MacOS/Gain").permissions(), fs::perms(0750));
  EXPECT_EQ(test::read_file(dir / "to/Gain.vst3/Contents/Resources/big").size(), 3u << 20);
  EXPECT_EQ(fs::read_symlink(dir / "to/Gain.vst3/Contents/current"), "MacOS/Gain");
  EXPECT_EQ(fs::read_symlink(dir / "to/Gain.vst3/Contents/loop"), "..");

  // A source that does not exist reports the system's text for ENOENT.
  s = copy_tree(dir / "missing", dir / "to2");
  EXPECT_EQ(s.error(), os_error_text(ENOENT));
}

// An install against a server that sends the archive a few bytes at a time, with
// install_progress polled through the dispatcher the way the page polls it.
class Progress : public testing::Test {
 protected:
  // Every test of the fixture starts signed in.
  Progress() { EXPECT_TRUE(save_token(secrets_, "device-token-1").ok()); }

  // One dispatcher serves all calls here, so an install and the polls made during it run side by
  // side on its pool.
  Reply call(const std::string& name, const Json& args) {
    Result<json::Value> parsed = json::parse(args.dump());
    EXPECT_TRUE(parsed.ok());
    std::promise<Reply> reply;
    EXPECT_TRUE(dispatcher_.dispatch(name, std::move(*parsed),
                                     [&](Reply r) { reply.set_value(std::move(r)); }));
    return reply.get_future().get();
  }

  // The payload parsed as JSON: null when no download of the slug is in flight, else an object
  // with received and total.
  Json poll(const std::string& slug) {
    const Reply r = call("install_progress", Json{{"slug", slug}});
    EXPECT_TRUE(r.ok) << r.payload;
    return Json::parse(r.payload);
  }

  struct Sampled {
    Reply reply;
    std::vector<Json> samples;  // non-null polls while the install ran
    Json after;                 // the poll once it replied
  };

  // The install runs on its own thread while this thread polls every 5 ms, checking that an
  // unrelated slug stays unlisted and keeping each non-null sample of the installing slug.
  Sampled install_sampled(const Plugin& p) {
    Sampled run;
    std::future<Reply> install = std::async(std::launch::async, [&] {
      return call("install_plugin", Json{{"plugin", to_json(p)}});
    });
    while (install.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
      EXPECT_EQ(poll("veld-other"), nullptr) << "only the slug being downloaded is listed";
      if (Json sample = poll(p.slug); !sample.is_null()) run.samples.push_back(std::move(sample));
    }
    run.reply = install.get();
    // Polled after the reply, so the check is that the entry is gone once the install has ended.
    run.after = poll(p.slug);
    return run;
  }

  test::TempDir home_;
  test::RawHub hub_;
  test::MemorySecretStore secrets_;
  TaskThreads pool_;
  // Declared last, so it is built after the pool, secrets, hub and home it is given.
  Dispatcher dispatcher_{test::services(pool_, secrets_, "/bin/false", hub_.base(), home_.path())};
};

// The body in chunks of the chunked transfer coding, so that no length is announced.
std::string chunked(const std::string& body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); i += 64) {
    const std::string piece = body.substr(i, 64);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    out += size + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

TEST_F(Progress, ReportsTheDownloadWhileItRunsAndNothingOnceItEnds) {
  const std::string bytes = gain_bundle();
  const std::string good = sha256_hex(bytes);
  const std::string length = std::to_string(bytes.size());
  struct Case {
    const char* name;
    std::string head, body, sha256;
    std::string reply;  // the install's reply payload
    bool total_known;
    bool archive = true;  // false: a refusal, whose few bytes need not be seen part-way
  } cases[] = {
      {"with a length", "HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\n", bytes, good,
       "\"1.2.0\"", true},
      {"without a length", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", chunked(bytes),
       good, "\"1.2.0\"", false},
      {"failing its digest", "HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\n", bytes,
       std::string(64, '0'), "Downloaded file failed its integrity check.", true},
      {"refused", "HTTP/1.1 404 Not Found\r\nContent-Length: 19\r\n\r\n", R"({"error":"No such"})",
       good, "No such", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hub_.on("/api/hub/download", {c.head, c.body, std::chrono::milliseconds(2)});
    // A poll before the install starts finds no entry.
    EXPECT_EQ(poll("veld-gain"), nullptr) << "nothing before the install starts";
    const Sampled run = install_sampled(plugin("Gain", c.sha256));
    EXPECT_EQ(run.reply.payload, c.reply);
    // The entry is gone after success, digest failure and refusal alike.
    EXPECT_EQ(run.after, nullptr) << "the entry goes with the download, however it ends";
    // A refusal's short body need not be seen part-way, so its samples are not checked.
    if (!c.archive) continue;
    ASSERT_FALSE(run.samples.empty());
    bool partway = false;
    std::uint64_t last = 0;
    for (const Json& sample : run.samples) {
      const auto received = sample.at("received").get<std::uint64_t>();
      // Received counts never go down from one sample to the next.
      EXPECT_GE(received, last);
      last = received;
      if (c.total_known) {
        // Before the head has arrived the length is not known yet, and nothing is received.
        if (sample.at("total").is_null()) {
          EXPECT_EQ(received, 0u);
          continue;
        }
        const auto total = sample.at("total").get<std::uint64_t>();
        EXPECT_LE(received, total);
        // At least one sample must show some but not all of the announced bytes.
        partway = partway || (received > 0 && received < total);
      } else {
        // With chunked coding no length is announced, so total stays null throughout.
        EXPECT_EQ(sample.at("total"), nullptr);
        partway = partway || received > 0;
      }
    }
    EXPECT_TRUE(partway) << "the body's bytes are counted as they arrive";
  }
  // The reply's shape, as the page reads it.
  const ProgressEntry entry("veld-gain");
  EXPECT_EQ(poll("veld-gain").dump(), R"({"received":0,"total":null})");
  {
    // A second entry for the same slug is shown while it lives, and once it ends the first is
    // shown again.
    ProgressEntry later("veld-gain");
    later.update(5, 10);
    EXPECT_EQ(poll("veld-gain").dump(), R"({"received":5,"total":10})");
  }
  EXPECT_EQ(poll("veld-gain").dump(), R"({"received":0,"total":null})");
  // A call without the slug key gets the dispatcher's text for the missing argument.
  const Reply missing = call("install_progress", Json::object());
  EXPECT_EQ(missing.payload,
            "invalid args `slug` for command `install_progress`: command install_progress missing "
            "required key slug");
}

// Cancel while the download runs: the install ends at once with its own text, writes
// nothing, and a cancel with no download of that slug in flight finds nothing.
TEST_F(Progress, CancelEndsTheDownloadAtOnceAndWritesNothing) {
  const std::string bytes = gain_bundle();
  // Far longer than the test may take: only the cancel can end this download.
  hub_.on("/api/hub/download",
          {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n\r\n", bytes,
           std::chrono::milliseconds(100)});
  // Before any install there is nothing to cancel, and the reply is false.
  EXPECT_EQ(call("cancel_install", Json{{"slug", "veld-gain"}}).payload, "false");

  std::future<Reply> install = std::async(std::launch::async, [&] {
    return call("install_plugin", Json{{"plugin", to_json(plugin())}});
  });
  // Waiting for the request to reach the hub makes sure the download is in flight before the
  // cancel.
  ASSERT_TRUE(hub_.wait_for_requests(1, std::chrono::seconds(10)));
  // A cancel for another slug finds nothing and leaves this download running.
  EXPECT_EQ(call("cancel_install", Json{{"slug", "veld-other"}}).payload, "false");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(call("cancel_install", Json{{"slug", "veld-gain"}}).payload, "true");
  const Reply reply = install.get();
  // Ended well within three seconds, far sooner than the slow body could finish.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.payload, "Download cancelled.");
  EXPECT_FALSE(fs::exists(home_ / "Library")) << "nothing written";
  // Once the install has ended, the slug has nothing left to cancel.
  EXPECT_EQ(call("cancel_install", Json{{"slug", "veld-gain"}}).payload, "false");

  // The next install of the slug is not affected by the earlier cancel.
  hub_.on(
      "/api/hub/download",
      {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n\r\n", bytes});
  EXPECT_EQ(call("install_plugin", Json{{"plugin", to_json(plugin())}}).payload, "\"1.2.0\"");
  EXPECT_EQ(call("cancel_install", Json::object()).payload,
            "invalid args `slug` for command `cancel_install`: command cancel_install missing "
            "required key slug");
}

// Once extraction has begun the install is past cancelling: a cancel then finds nothing, and
// the install finishes and is recorded, as it does on quit. The install is held at the start
// of its extraction while the cancel arrives.
TEST_F(Progress, ACancelOnceExtractionHasBegunIsIgnored) {
  const std::string bytes = gain_bundle();
  hub_.on(
      "/api/hub/download",
      {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n\r\n", bytes});
  std::promise<void> extracting;
  std::promise<void> cancelled;
  std::shared_future<void> go_on = cancelled.get_future().share();
  // Called as extraction starts; for this slug it reports it and then holds the install thread
  // until the test lets it go.
  set_extraction_observer([&](std::string_view slug) {
    if (slug != "veld-gain") return;
    extracting.set_value();
    go_on.wait();
  });
  // Its destructor clears the observer on every way out of the test, before the promises it refers
  // to are destroyed, since those were declared earlier.
  struct StopObserving {
    ~StopObserving() { set_extraction_observer({}); }
  } stop_observing;

  std::future<Reply> install = std::async(std::launch::async, [&] {
    return call("install_plugin", Json{{"plugin", to_json(plugin())}});
  });
  // Waits up to 30 seconds for extraction to begin, so a slow machine does not fail the test.
  const bool held =
      extracting.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(held) << "extraction never began";
  if (held) {
    const std::set<std::string> on_disk = names_in(home_ / "Library/Audio/Plug-Ins/VST3");
    EXPECT_TRUE(std::any_of(on_disk.begin(), on_disk.end(), [](const std::string& n) {
      // The staging folder's name starts with a dot, so some hidden entry shows that extraction
      // has its folder.
      return n.starts_with(".");
    })) << "the staging folder is made";
    // With extraction begun, the cancel finds nothing to end.
    EXPECT_EQ(call("cancel_install", Json{{"slug", "veld-gain"}}).payload, "false");
  }
  // Released whether or not the hold was seen, so the install cannot stay blocked and get() below
  // returns.
  cancelled.set_value();
  const Reply reply = install.get();
  EXPECT_TRUE(reply.ok) << reply.payload;
  EXPECT_EQ(reply.payload, "\"1.2.0\"");
  EXPECT_EQ(test::read_file(home_ / "Library/Audio/Plug-Ins/VST3/Gain.vst3/Contents/MacOS/Gain"),
            "gain binary");
  EXPECT_EQ(test::read_file(home_ / "Library/Application Support/VELD Hub/installed.json"),
            "{\n  \"veld-gain\": \"1.2.0\"\n}");
}

// The same fixture, so removals run against what an install placed.
class Uninstall : public Install {};

TEST_F(Uninstall, RemovesTheBundleAndTheEntry) {
  answer(gain_bundle());
  ASSERT_TRUE(call("install_plugin", plugin()).ok);
  clear_token(secrets_);  // removal needs no session

  Reply r = call("uninstall_plugin", plugin());
  ASSERT_TRUE(r.ok) << r.payload;
  // Removal replies with JSON null.
  EXPECT_EQ(r.payload, "null");
  EXPECT_FALSE(fs::exists(vst3() / "Gain.vst3"));
  EXPECT_EQ(registry(), "{}");

  // Already gone, and not recorded: still succeeds.
  r = call("uninstall_plugin", plugin());
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_EQ(registry(), "{}");
}

TEST_F(Uninstall, WithoutARegistryFileWritesAnEmptyOne) {
  Plugin p = plugin();
  // No build is needed for removal, and without a registry file it writes an empty one.
  p.latest.reset();
  ASSERT_TRUE(call("uninstall_plugin", p).ok);
  EXPECT_EQ(registry(), "{}");
}

TEST_F(Uninstall, ALinkIsRemovedNotItsTarget) {
  test::write_file(home_ / "elsewhere/keep", "mine");
  fs::create_directories(vst3());
  // A link to a folder stands at the bundle's name; removal must delete the link and leave the
  // folder it points to.
  fs::create_directory_symlink(home_ / "elsewhere", vst3() / "Gain.vst3");
  ASSERT_TRUE(call("uninstall_plugin", plugin()).ok);
  EXPECT_FALSE(fs::is_symlink(vst3() / "Gain.vst3"));
  EXPECT_EQ(test::read_file(home_ / "elsewhere/keep"), "mine");
}

TEST_F(Uninstall, RefusalsLeaveTheRegistry) {
  answer(gain_bundle());
  ASSERT_TRUE(call("install_plugin", plugin()).ok);
  const std::string before = registry();

  fs::remove_all(vst3() / "Gain.vst3");
  // A plain file at the bundle's name makes removal fail with ENOTDIR, leaving both the file and
  // the registry untouched.
  test::write_file(vst3() / "Gain.vst3", "a plain file");
  EXPECT_EQ(call("uninstall_plugin", plugin()).payload, os_error_text(ENOTDIR));
  EXPECT_EQ(registry(), before);
  EXPECT_EQ(test::read_file(vst3() / "Gain.vst3"), "a plain file");

  // A product name with a slash is refused with the same text the install uses.
  EXPECT_EQ(call("uninstall_plugin", plugin("a/b")).payload,
            "The product name \"a/b\" contains \"/\" and cannot name a bundle.");
  EXPECT_EQ(registry(), before);
}

TEST_F(Uninstall, NulProductSkipsTheBundleAndForgetsTheEntry) {
  answer(gain_bundle());
  ASSERT_TRUE(call("install_plugin", plugin()).ok);
  // A NUL in the product name skips the bundle, which stays on disk, yet the slug's entry is still
  // removed from the registry.
  ASSERT_TRUE(call("uninstall_plugin", plugin(std::string("Gain\0", 5))).ok);
  EXPECT_TRUE(fs::exists(vst3() / "Gain.vst3"));
  EXPECT_EQ(registry(), "{}");
}

}  // namespace
}  // namespace veld
