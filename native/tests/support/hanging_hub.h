// A loopback Hub that keeps some requests waiting for ever: each request's head is read, a
// scripted path is answered at once, every other request is held open without an answer
// until release() or the end of the hub. Many held requests cost it one thread in all.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <thread>

namespace veld::test {

class HangingHub {
 public:
  // answers: request path (without the query) -> JSON body of a 200 answer.
  explicit HangingHub(std::map<std::string, std::string> answers = {});
  ~HangingHub();
  HangingHub(const HangingHub&) = delete;
  HangingHub& operator=(const HangingHub&) = delete;

  // "http://127.0.0.1:PORT"
  const std::string& base() const { return base_; }
  // Requests held so far (their heads fully read), released ones included.
  int held() const { return held_; }
  // Closes every connection held so far; their clients see the connection reset.
  void release();

 private:
  void serve();

  std::map<std::string, std::string> answers_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::string base_;
  std::atomic<int> held_{0};
  std::atomic<bool> releasing_{false};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace veld::test
