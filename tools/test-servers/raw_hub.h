// A raw HTTP server on 127.0.0.1 for the answers a well-behaved server never gives: bytes
// exactly as scripted (a broken head, a body cut short), a body trickled at a pace, or no
// answer at all. One thread serves every connection, and a connection with nothing more to
// send is never looked at again, so that thousands of requests can wait on it and answering
// one more costs it the same whatever their number.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veld::test {

class RawHub {
 public:
  // What a request gets.
  struct Reply {
    std::string head;    // at once
    std::string body{};  // then this, a byte every `pace` (all at once when pace is zero)
    std::chrono::milliseconds pace{0};
    // Then the connection closes. Otherwise it stays open and quiet, whatever the client sends
    // next, until release() or the end of the hub.
    bool close = false;
  };

  // Listening when constructed. A request gets the reply scripted for its path; without one
  // it is held open, never answered.
  RawHub();
  // The first requests, whatever their path, get these bytes in turn, each written whole and
  // then closed: a reply shorter than its Content-Length is a connection that broke.
  explicit RawHub(std::vector<std::string> in_turn);
  ~RawHub();  // ends every connection, then joins
  RawHub(const RawHub&) = delete;
  RawHub& operator=(const RawHub&) = delete;

  // "http://127.0.0.1:PORT".
  const std::string& base() const { return base_; }

  // Requests to path ("/api/hub/download", query ignored) from now on get reply.
  void on(const std::string& path, Reply reply);

  std::size_t connections() const;  // accepted so far
  std::size_t requests() const;     // request heads received in full
  // Waits up to timeout for n request heads in all; true when they arrived.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
  // Requests held without an answer so far, released ones included.
  std::size_t held() const;
  // The heads of the requests answered in turn, in order. (No other request is kept, so that
  // a long run costs the hub no memory.)
  std::vector<std::string> heads() const;

  // Ends every connection kept open so far, held or quiet; their clients see it end.
  void release();

 private:
  struct Connection;
  void serve();
  // What the request with this head gets; false when it is held.
  bool reply_for(const std::string& head, Reply& reply);
  void wake();

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::string base_;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  bool stopping_ = false;
  bool releasing_ = false;
  std::map<std::string, Reply> replies_;
  std::deque<std::string> in_turn_;
  std::vector<std::string> heads_;
  std::size_t connections_ = 0;
  std::size_t requests_ = 0;
  std::size_t held_ = 0;
};

// A whole 200 answer with this JSON body, after which the connection closes.
RawHub::Reply json_reply(const std::string& body);

}  // namespace veld::test
