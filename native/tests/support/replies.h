// Collects the replies of commands that answer from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "app/dispatcher.h"

namespace veld::test {

class Replies {
 public:
  // The reply function for one call; the collector must outlive every call it is handed to.
  ReplyFn collect() {
    return [this](Reply reply) {
      std::lock_guard lock(mutex_);
      replies_.push_back(std::move(reply));
      arrived_.notify_all();
    };
  }

  // Waits up to timeout until n replies have arrived; true when they have.
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return replies_.size() >= n; });
  }

  std::vector<Reply> all() {
    std::lock_guard lock(mutex_);
    return replies_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Reply> replies_;
};

}  // namespace veld::test
