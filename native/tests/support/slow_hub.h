// A raw HTTP server on 127.0.0.1 that takes its time: per path it sends a head, then a body at
// a given pace, and then keeps the connection open and quiet until the client gives up. A path
// without a script is never answered at all. Each connection has a thread of its own, so that
// any number of requests can hang on it at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veld::test {

class SlowHub {
 public:
  SlowHub();
  ~SlowHub();  // ends every connection, then joins
  SlowHub(const SlowHub&) = delete;
  SlowHub& operator=(const SlowHub&) = delete;

  // "http://127.0.0.1:PORT".
  const std::string& base() const { return base_; }

  // For requests to path ("/api/hub/download", query ignored): head at once, then body one
  // byte per pace (all at once when pace is zero), then silence.
  void on(const std::string& path, std::string head, std::string body = "",
          std::chrono::milliseconds pace = std::chrono::milliseconds(0));

  std::size_t connections() const;
  std::size_t requests() const;  // request heads received in full
  // Waits up to timeout for n request heads in all; true when they arrived.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;

 private:
  struct Script {
    std::string head, body;
    std::chrono::milliseconds pace;
  };
  void serve(int fd);

  int listener_ = -1;
  std::string base_;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::string, Script> scripts_;
  std::vector<int> open_;
  std::vector<std::thread> threads_;
  std::size_t connections_ = 0;
  std::size_t requests_ = 0;
};

}  // namespace veld::test
