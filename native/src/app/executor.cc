#include "app/executor.h"

namespace veld {

ThreadPool::ThreadPool(unsigned threads) {
  workers_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() { finish(); }

void ThreadPool::finish() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) {
    if (t.joinable()) t.join();
  }
}

void ThreadPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void ThreadPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

void TaskThreads::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (finishing_) return;
  threads_.emplace_back(std::move(task));
}

void TaskThreads::finish() {
  std::vector<std::thread> running;
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
    running.swap(threads_);
  }
  for (std::thread& t : running) t.join();
}

}  // namespace veld
