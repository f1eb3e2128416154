// The run time: any number of commands at once, none waiting on another's network wait.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/dispatcher.h"
#include "app/executor.h"
#include "platform/open_files.h"
#include "raw_hub.h"
#include "session/token.h"
#include "support/memory_secret_store.h"
#include "support/replies.h"
#include "support/services.h"
#include "support/temp_dir.h"

namespace veld {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(TaskThreads, RunsEveryTaskAtOnce) {
  // Each task waits for all the others to have started: under any cap below their number,
  // none would get past the wait.
  constexpr int kTasks = 64;
  std::mutex mutex;
  std::condition_variable started_changed;
  int started = 0;
  std::atomic<int> met{0};
  {
    TaskThreads tasks;
    for (int i = 0; i < kTasks; ++i) {
      tasks.spawn([&] {
        std::unique_lock lock(mutex);
        ++started;
        started_changed.notify_all();
        if (started_changed.wait_for(lock, 5s, [&] { return started == kTasks; })) ++met;
      });
    }
  }
  EXPECT_EQ(met, kTasks);
}

TEST(TaskThreads, FinishWaitsForRunningTasksThenDropsNewOnes) {
  TaskThreads tasks;
  std::promise<void> started;
  std::promise<void> release;
  std::atomic<bool> done{false};
  tasks.spawn([&, go = release.get_future().share()] {
    started.set_value();
    go.wait();
    done = true;
  });
  started.get_future().wait();
  // finish() runs while the task is held; it may only return after the task has.
  std::atomic<bool> finished{false};
  std::thread finisher([&] {
    tasks.finish();
    finished = true;
  });
  EXPECT_FALSE(finished);
  release.set_value();
  finisher.join();
  EXPECT_TRUE(done);

  auto captured = std::make_shared<int>(0);
  std::atomic<bool> ran{false};
  tasks.spawn([&ran, captured] { ran = true; });
  EXPECT_EQ(captured.use_count(), 1) << "a dropped task is destroyed at once";
  tasks.finish();
  EXPECT_FALSE(ran);
}

TEST(TaskThreads, TellsWhenWorkStartsAndWhenTheLastTaskReturns) {
  TaskThreads tasks;
  std::vector<bool> changes;  // written under the run time's lock
  tasks.watch_busy([&changes](bool busy) { changes.push_back(busy); });
  std::mutex mutex;
  std::condition_variable released_changed;
  bool released = false;
  const auto held = [&] {
    std::unique_lock lock(mutex);
    released_changed.wait(lock, [&] { return released; });
  };
  tasks.spawn(held);
  tasks.spawn(held);  // a second while the first runs: still one stretch of work
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  released_changed.notify_all();
  tasks.finish();
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

TEST(Commands, NoneWaitsOnAnothersNetworkWait) {
  test::MemorySecretStore secrets;
  ASSERT_TRUE(save_token(secrets, "tok").ok());
  test::TempDir home;
  test::Replies hanging;
  TaskThreads tasks;
  {
    // Never answers a sign-in; answers sign-out at once. Ending it ends the sign-ins.
    test::RawHub hub;
    hub.on("/api/hub/logout", {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
    const Dispatcher dispatcher(
        test::services(tasks, secrets, "/nonexistent/launcher", hub.base(), home.path()));

    constexpr std::size_t kHanging = 100;
    for (std::size_t i = 0; i < kHanging; ++i) {
      ASSERT_TRUE(dispatcher.dispatch("sign_in", *json::parse(R"({"email":"a@b","password":"p"})"),
                                      hanging.collect()));
    }
    ASSERT_TRUE(hub.wait_for_requests(kHanging, 10s))
        << hub.requests() << " of " << kHanging << " sign-ins reached the hub";

    const Clock::time_point start = Clock::now();
    std::optional<Reply> paths;
    ASSERT_TRUE(dispatcher.dispatch("paths_info", *json::parse("{}"),
                                    [&](Reply r) { paths = std::move(r); }));
    test::Replies signed_out;
    ASSERT_TRUE(dispatcher.dispatch("sign_out", *json::parse("{}"), signed_out.collect()));
    ASSERT_TRUE(signed_out.wait_for(1, 5s));
    EXPECT_LT(Clock::now() - start, 1s);

    ASSERT_TRUE(paths.has_value());
    EXPECT_TRUE(paths->ok) << paths->payload;
    EXPECT_EQ(signed_out.all()[0].payload, "null");
    EXPECT_EQ(hub.requests(), kHanging + 1) << "sign-out reached the hub";
    EXPECT_EQ(read_token(secrets), std::nullopt);
    EXPECT_TRUE(hanging.all().empty());
  }
  tasks.finish();
  EXPECT_EQ(hanging.all().size(), 100u);
}

// A low soft limit on descriptors would cap how many commands can wait on the network.
TEST(OpenFiles, SoftLimitRisesToTheHardLimit) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max < 128) GTEST_SKIP() << "hard limit too low to lower the soft one";
  rlimit low = before;
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  raise_open_file_limit();
  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  setrlimit(RLIMIT_NOFILE, &before);
}

}  // namespace
}  // namespace veld
