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
  // Runs task on some worker thread, later. The task must not throw. After finish() has
  // begun, the task is dropped: destroyed without running.
  virtual void spawn(std::function<void()> task) = 0;
  // Waits until every task spawned so far has returned.
  virtual void finish() = 0;
};

// One thread per task, so that no task waiting on the network holds up another.
class TaskThreads final : public Executor {
 public:
  TaskThreads() = default;
  ~TaskThreads() override { finish(); }
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;

  void spawn(std::function<void()> task) override;
  void finish() override;

 private:
  std::mutex mutex_;
  bool finishing_ = false;
  std::vector<std::thread> threads_;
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
  void finish() override;

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace veld
