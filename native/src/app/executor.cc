#include "app/executor.h"

#include <memory>
#include <system_error>

namespace veld {

TaskThreads::~TaskThreads() {
  finish();
}

void TaskThreads::spawn(std::function<void()> task) {
  // Shared, so that the task survives a thread that could not be started.
  auto shared = std::make_shared<std::function<void()>>(std::move(task));
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    if (finishing_) return;  // dropped: destroyed with shared, after the lock is released
    if (running_tasks_++ == 0 && busy_) busy_(true);
    // Join the threads whose tasks are done, so that their number stays that of the tasks
    // running; they are past their last use of the lock, so joining them takes no time.
    for (std::thread::id id : ended_) {
      auto it = running_.find(id);
      ended.push_back(std::move(it->second));
      running_.erase(it);
    }
    ended_.clear();
    try {
      std::thread thread([this, shared] {
        {
          std::function<void()> run = std::move(*shared);
          run();
        }  // the task's captures go before the thread counts as ended
        std::lock_guard lock(mutex_);
        ended_.push_back(std::this_thread::get_id());
        task_returned();
      });
      running_.emplace(thread.get_id(), std::move(thread));
      shared.reset();
    } catch (const std::system_error&) {
      // No thread to be had: the task runs here rather than leave its command unanswered.
    }
  }
  for (std::thread& thread : ended) thread.join();
  if (shared) {
    if (*shared) (*shared)();
    std::lock_guard lock(mutex_);
    task_returned();
  }
}

void TaskThreads::watch_busy(std::function<void(bool busy)> watcher) {
  std::lock_guard lock(mutex_);
  busy_ = std::move(watcher);
}

void TaskThreads::task_returned() {
  if (--running_tasks_ == 0 && busy_) busy_(false);
}

void TaskThreads::finish() {
  std::map<std::thread::id, std::thread> running;
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
    running.swap(running_);
    ended_.clear();
  }
  for (auto& [id, thread] : running) thread.join();
}

}  // namespace veld
