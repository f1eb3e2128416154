// The run time under load: how long one quick command and one catalog load take while N
// commands wait on a Hub that never answers, and how long quitting takes with N waiting.
//   runtime_bench latency N   prints "N paths_info_us fetch_catalog_us" (medians of 25)
//   runtime_bench quit N      prints "N quit_ms", or "N timeout" when the waits never end
// The Hub runs in a process of its own (forked before any thread starts), so that the client's
// figures are the client's own; it keeps its held connections out of its poll set, so that
// answering one more request costs it the same whatever number it holds.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "base/shutdown.h"
#include "platform/memory.h"
#include "raw_hub.h"
#include "session/token.h"
#include "support/memory_secret_store.h"
#include "support/services.h"
#include "support/temp_dir.h"

using namespace veld;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kCatalog[] =
    R"({"account":{"email":"ada@example.com","display_name":"Ada"},"plugins":[)"
    R"({"slug":"comp","name":"Comp","product":"VeldComp","latest":{"version":"1.0","size":5}},)"
    R"({"slug":"verb","name":"Verb","product":"VeldVerb"}]})";

json::Value no_args() {
  json::Value args;
  args.kind = json::Value::Kind::object;
  return args;
}

// One call through the dispatcher, waited for; its time in microseconds.
long long timed_call(const Dispatcher& dispatcher, const char* name) {
  std::promise<Reply> reply;
  const auto start = Clock::now();
  dispatcher.dispatch(name, no_args(), [&](Reply r) { reply.set_value(std::move(r)); });
  Reply r = reply.get_future().get();
  const auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
  if (!r.ok) {
    std::fprintf(stderr, "%s failed: %s\n", name, r.payload.c_str());
    std::exit(1);
  }
  return us;
}

long long median(std::vector<long long> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

// The hub in a child process: it writes its base on a line, then the count of held requests
// each time it grows, and ends when the parent closes its end of `control`.
class HubProcess {
 public:
  HubProcess() {
    int report[2], control[2];
    if (pipe(report) != 0 || pipe(control) != 0) std::exit(1);
    child_ = fork();
    if (child_ < 0) std::exit(1);
    if (child_ == 0) {
      close(report[0]);
      close(control[1]);
      test::RawHub hub;
      hub.on("/api/hub/catalog", test::json_reply(kCatalog));
      FILE* out = fdopen(report[1], "w");
      std::fprintf(out, "%s\n", hub.base().c_str());
      std::fflush(out);
      int told = 0;
      for (;;) {
        pollfd p{control[0], POLLIN, 0};
        if (poll(&p, 1, 5) != 0) break;  // the parent is done
        if (const int held = static_cast<int>(hub.held()); held != told) {
          told = held;
          std::fprintf(out, "%d\n", held);
          std::fflush(out);
        }
      }
      hub.release();
      _exit(0);
    }
    close(report[1]);
    close(control[0]);
    control_ = control[1];
    report_ = report[0];
    // The base line, byte by byte so that nothing after it is taken.
    for (char c; read(report_, &c, 1) == 1 && c != '\n';) base_ += c;
    if (base_.empty()) std::exit(1);
  }
  const std::string& base() const { return base_; }
  // Waits until n requests are held or the deadline passes; the count held. Read without
  // stdio: a buffered line that poll cannot see would leave the count behind.
  int wait_held(int n, Clock::time_point deadline) {
    while (held_ < n && Clock::now() < deadline) {
      pollfd p{report_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char chunk[256];
      const ssize_t got = read(report_, chunk, sizeof chunk);
      if (got <= 0) break;
      pending_.append(chunk, static_cast<std::size_t>(got));
      for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        held_ = std::atoi(pending_.substr(0, end).c_str());
        pending_.erase(0, end + 1);
      }
    }
    return held_;
  }
  void release() {
    if (control_ >= 0) close(control_);
    control_ = -1;
  }

 private:
  pid_t child_ = -1;
  int control_ = -1;
  int report_ = -1;
  std::string base_;
  std::string pending_;  // a report line not yet complete
  int held_ = 0;
};

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: runtime_bench latency|quit N\n");
    return 2;
  }
  const std::string mode = argv[1];
  const int waiting = std::atoi(argv[2]);
  // Set up as the application's main sets itself up (the script raises the descriptor limit).
  share_heaps_between_threads();
  HubProcess hub;
  // A catalog load writes the kept catalog: into a folder of the run's own, never the user's.
  const test::TempDir home;
  test::MemorySecretStore secrets;
  (void)save_token(secrets, "bench-token");
  auto executor = std::make_unique<TaskThreads>();
  const Dispatcher dispatcher(
      test::services(*executor, secrets, "/bin/false", hub.base(), home.path()));

  for (int i = 0; i < waiting; ++i) {
    dispatcher.dispatch("check_for_update", no_args(), [](Reply) {});
  }
  if (const int held = hub.wait_held(waiting, Clock::now() + std::chrono::seconds(60));
      held < waiting) {
    std::fprintf(stderr, "only %d of %d requests arrived\n", held, waiting);
    return 1;
  }

  if (mode == "latency") {
    std::vector<long long> paths, catalog;
    // Enough calls that the median stands when other work on the machine takes the cores
    // from time to time.
    for (int i = 0; i < 25; ++i) {
      paths.push_back(timed_call(dispatcher, "paths_info"));
      catalog.push_back(timed_call(dispatcher, "fetch_catalog"));
    }
    std::printf("%d %lld %lld\n", waiting, median(paths), median(catalog));
    std::fflush(stdout);
    hub.release();  // lets the waiting commands end, so the process can
    return 0;
  }

  // What the shell does at quit once the window is gone.
  std::thread([waiting] {
    std::this_thread::sleep_for(std::chrono::seconds(10));
    std::printf("%d timeout\n", waiting);
    std::fflush(stdout);
    _exit(0);
  }).detach();
  const auto start = Clock::now();
  request_shutdown();
  executor->finish();
  std::printf(
      "%d %lld\n", waiting,
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
  std::fflush(stdout);
  _exit(0);
}
