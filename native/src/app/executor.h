// The run time on which commands run as tasks.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace veld {

class Executor {
 public:
  virtual ~Executor() = default;
  // Runs task on some worker thread, later. The task must not throw. Once finish() has begun,
  // the task is dropped: destroyed without running.
  virtual void spawn(std::function<void()> task) = 0;
  // Waits until every task spawned so far has returned. Not for calling from a task.
  virtual void finish() = 0;
};

// One thread per task, so that any number of commands run at once and none waits on another's
// network wait. Threads are cheap next to the requests they wait on.
class TaskThreads final : public Executor {
 public:
  TaskThreads() = default;
  ~TaskThreads() override;  // finish()
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;

  void spawn(std::function<void()> task) override;
  void finish() override;

  // Told true when a task starts while none runs and false when the last one running returns,
  // so that a shell can keep the system from napping the process while work (an install's
  // download, say) is under way. Called with the run time's lock held, on the spawning or the
  // returning thread, in the order of the changes: it must be quick and must not spawn. Set it
  // before the first spawn.
  void watch_busy(std::function<void(bool busy)> watcher);

 private:
  void task_returned();  // with mutex_ held

  std::mutex mutex_;
  bool finishing_ = false;
  std::size_t running_tasks_ = 0;
  std::function<void(bool)> busy_;
  std::map<std::thread::id, std::thread> running_;
  std::vector<std::thread::id> ended_;  // returned from their task, not yet joined
};

}  // namespace veld
