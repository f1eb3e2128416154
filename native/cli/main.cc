// tarnwick-hub-cli COMMAND [ARGS_JSON]: runs one command through the same dispatcher,
// run time and stores as the window, and prints its one reply.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/dispatcher.h"
#include "app/executor.h"
#include "base/environment.h"
#include "base/hex.h"
#include "base/json.h"
#include "base/shutdown.h"
#include "base/utf8.h"
#include "install/cancel.h"
#include "install/install.h"
#include "install/progress.h"
#include "platform/launcher.h"
#include "platform/memory.h"
#include "platform/secret_store.h"

namespace {

constexpr int kUsage = 2;
// What a shell reports for a program ended by Ctrl+C (128 + SIGINT).
constexpr int kInterrupted = 130;

int usage() {
  std::fputs(
      "usage: tarnwick-hub-cli COMMAND [ARGS_JSON]  (ARGS_JSON: a JSON object, default {})\n",
      stderr);
  return kUsage;
}

void print_line(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
}

// An error text as one line that a terminal shows and never acts on: line breaks and tabs
// become \n, \r and \t; other control characters (C0, DEL, and C1 as UTF-8 encodes them)
// and bytes outside any UTF-8 sequence become \xHH, one per byte. A backslash is doubled,
// so every escape can be told from the text and undone.
std::string escaped_line(std::string_view text) {
  std::string line;
  auto escape_byte = [&](unsigned char c) { line += "\\x" + veld::hex_lower(&c, 1); };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t used = 1;
    if (c == '\\') {
      line += "\\\\";
    } else if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      escape_byte(c);
    } else if (c < 0x80) {
      line += static_cast<char>(c);
    } else {
      const std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
      const std::string_view sequence = text.substr(i, length);
      if (sequence.size() != length || !veld::is_utf8(sequence)) {
        escape_byte(c);
      } else {
        used = length;
        if (c == 0xc2 && static_cast<unsigned char>(sequence[1]) < 0xa0) {  // U+0080..U+009F
          for (const char b : sequence) escape_byte(static_cast<unsigned char>(b));
        } else {
          line += sequence;
        }
      }
    }
    i += used;
  }
  return line;
}

// "42% (12.4 of 29.5 MB)" of a known length, else "12.4 MB"; mebibytes, as the page shows them.
std::string amount_text(const veld::DownloadProgress& progress) {
  const auto mb = [](std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1048576.0);
    return std::string(text);
  };
  if (!progress.total) return mb(progress.received) + " MB";
  const std::uint64_t total = *progress.total;
  const std::uint64_t percent =
      total == 0 ? 100 : std::min<std::uint64_t>(100, progress.received * 100 / total);
  return std::to_string(percent) + "% (" + mb(progress.received) + " of " + mb(total) + " MB)";
}

// While an install downloads, one line on a terminal's standard error, rewritten a few times
// a second and cleared when the command ends, so that the final line stands alone.
class TerminalProgress {
 public:
  explicit TerminalProgress(std::string slug)
      : slug_(std::move(slug)), thread_([this] { run(); }) {}
  ~TerminalProgress() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    woken_.notify_one();
    thread_.join();
    if (shown_) std::fputs("\r\x1b[K", stderr);
  }
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

 private:
  void run() {
    const std::string prefix = "\rDownloading " + escaped_line(slug_) + ": ";
    std::unique_lock lock(mutex_);
    while (!woken_.wait_for(lock, std::chrono::milliseconds(250), [this] { return done_; })) {
      const std::optional<veld::DownloadProgress> progress = veld::download_progress(slug_);
      if (!progress) continue;
      // Cleared to the end, as the line may have grown shorter.
      const std::string line = prefix + amount_text(*progress) + "\x1b[K";
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
      shown_ = true;
    }
  }

  std::string slug_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool done_ = false;
  bool shown_ = false;
  std::thread thread_;  // last: started once the rest is ready
};

// Ctrl+C ends the command the way the window's quit does: an install still downloading
// stops at once and writes nothing (one already putting its files in place finishes), and
// any other request gives up. SIGINT is taken by a thread of its own, with sigwait, so that
// the work it does need not be safe inside a signal handler. Block SIGINT before any other
// thread starts, so that every thread inherits the mask.
class Interrupts {
 public:
  explicit Interrupts(std::optional<std::string> install_slug)
      : install_slug_(std::move(install_slug)) {
    sigset_t set;
    // These fail only for an unknown signal or mask operation; both here are standard.
    (void)sigemptyset(&set);
    (void)sigaddset(&set, SIGINT);
    (void)pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Detached: it waits for a signal that may never come, and the process may end under it.
    std::thread([this, set] {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) return;
      interrupted_.store(true);
      if (install_slug_ && veld::cancel_install(*install_slug_)) return;
      veld::request_shutdown();
    }).detach();
  }

  bool interrupted() const { return interrupted_.load(); }

 private:
  const std::optional<std::string> install_slug_;
  std::atomic<bool> interrupted_{false};
};

// The slug of an install_plugin call, else nothing.
std::optional<std::string> install_slug(std::string_view name, const veld::json::Value& args) {
  if (name != "install_plugin") return std::nullopt;
  const veld::json::Value* plugin = args.find("plugin");
  const veld::json::Value* slug = plugin && plugin->is_object() ? plugin->find("slug") : nullptr;
  if (!slug || slug->kind != veld::json::Value::Kind::string) return std::nullopt;
  return slug->text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return usage();
  veld::Result<veld::json::Value> args = veld::json::parse(argc == 3 ? argv[2] : "{}");
  if (!args || !args->is_object()) return usage();

  const std::string name = argv[1];
  // As the application does, so that an install here runs as it would there.
  veld::share_heaps_between_threads();
  // Lives until the process ends: its thread refers to it.
  static Interrupts* interrupts = new Interrupts(install_slug(name, *args));
  const veld::Environment environment = veld::Environment::of_process();
  // For bench/install/run: where an install's time went, on standard error.
  if (environment.get("VELD_INSTALL_PHASES")) {
    veld::set_install_phase_observer([](const veld::InstallPhases& p) {
      std::fprintf(stderr,
                   "phases receive %.3f digest %.3f open %.3f extract %.3f move %.3f record %.3f "
                   "spooled %d\n",
                   p.receive, p.digest, p.open, p.extract, p.move, p.record, p.spooled ? 1 : 0);
    });
  }
  std::unique_ptr<veld::SecretStore> secrets = veld::make_platform_secret_store();
  veld::Reply reply;
  {
    veld::TaskThreads tasks;
    veld::Dispatcher dispatcher({tasks, *secrets, veld::default_launcher(),
                                 veld::hub_link(environment), veld::user_folders(environment)});
    std::promise<veld::Reply> done;
    std::optional<TerminalProgress> progress;
    if (std::optional<std::string> slug = install_slug(name, *args);
        slug && isatty(STDERR_FILENO)) {
      progress.emplace(*slug);
    }
    if (!dispatcher.dispatch(name, std::move(*args),
                             [&done](veld::Reply r) { done.set_value(std::move(r)); })) {
      print_line(stderr, escaped_line(veld::command_not_found_text(name)));
      return 1;
    }
    reply = done.get_future().get();
  }
  // The page gets every text unchanged; only this one-line print escapes it.
  print_line(reply.ok ? stdout : stderr, reply.ok ? reply.payload : escaped_line(reply.payload));
  // A command that still finished (an install already putting its files in place) succeeded.
  if (!reply.ok && interrupts->interrupted()) return kInterrupted;
  return reply.ok ? 0 : 1;
}
