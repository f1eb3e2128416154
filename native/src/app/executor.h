// The run time on which commands run as tasks.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace veld {

class Executor {
 public:
  virtual ~Executor() = default;
  // Runs task on some worker thread, later. The task must not throw.
  virtual void spawn(std::function<void()> task) = 0;
};

// A fixed set of worker threads. Commands spend most of their time waiting on the
// network, so the count bounds how many run at once, not how much CPU they use.
class ThreadPool final : public Executor {
 public:
  explicit ThreadPool(unsigned threads = 8);
  ~ThreadPool() override;  // finishes queued tasks, then joins
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void spawn(std::function<void()> task) override;

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace veld
