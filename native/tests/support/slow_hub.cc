/*
 * Serves each accepted connection on a thread of its own. The acceptor records the descriptor and
 * starts serve(), which reads one request head, counts it, looks up the path's script and trickles
 * the script out, then reads until the peer leaves. One mutex guards the scripts, the counters,
 * the open descriptors and the stopping flag. One condition variable both reports new requests to
 * wait_for_requests() and cuts paced sleeps short at teardown.
 */
#include "support/slow_hub.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>

#include "support/descriptors.h"
#include "support/raw_http.h"

namespace veld::test {

SlowHub::SlowHub() {
  // The backlog lets many clients queue before the acceptor gets to them.
  listener_ = listen_on_loopback(SOMAXCONN, base_);
  if (listener_ < 0) throw std::runtime_error("slow hub: cannot listen on 127.0.0.1");
  acceptor_ = std::thread([this] {
    for (;;) {
      const int fd = close_on_exec(accept(listener_, nullptr, nullptr));
      if (fd < 0) return;  // the listener was shut down
      // Checking stopping_ under the lock the destructor takes means no connection joins open_
      // after the destructor has shut those down; a late one is closed here instead.
      std::lock_guard lock(mutex_);
      if (stopping_) {
        close(fd);
        return;
      }
      ++connections_;
      open_.push_back(fd);
      threads_.emplace_back([this, fd] { serve(fd); });
    }
  });
}

SlowHub::~SlowHub() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shutting down rather than closing wakes threads blocked in read with end of file, while each
    // descriptor stays valid until its thread is joined.
    for (int fd : open_) shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  shutdown(listener_, SHUT_RDWR);
  // The acceptor is joined first because it alone appends to threads_, which the next loop walks.
  acceptor_.join();
  for (std::thread& thread : threads_) thread.join();
  for (int fd : open_) close(fd);
  close(listener_);
}

void SlowHub::on(const std::string& path, std::string head, std::string body,
                 std::chrono::milliseconds pace) {
  std::lock_guard lock(mutex_);
  scripts_[path] = Script{std::move(head), std::move(body), pace};
}

std::size_t SlowHub::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::size_t SlowHub::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool SlowHub::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_ >= n; });
}

void SlowHub::serve(int fd) {
  const std::optional<std::string> received = read_request_head(fd);
  if (!received) return;
  const std::string& head = *received;
  // "GET /api/hub/download?slug=... HTTP/1.1": the path lies between the first blank and the
  // query or the second blank.
  const std::size_t start = head.find(' ') + 1;
  // For "GET /a?x HTTP/1.1", start is 4 and the path ends at the '?', giving "/a".
  const std::string path = head.substr(start, head.find_first_of(" ?", start) - start);
  std::optional<Script> script;
  {
    std::lock_guard lock(mutex_);
    ++requests_;
    if (auto it = scripts_.find(path); it != scripts_.end()) script = it->second;
  }
  changed_.notify_all();
  if (script) {
    (void)send(fd, script->head.data(), script->head.size(), 0);
    for (std::size_t i = 0; i < script->body.size();) {
      // With a pace, each step sends one byte; without one, the whole body goes at once and the
      // break below ends the loop.
      const std::size_t n = script->pace.count() > 0 ? 1 : script->body.size();
      (void)send(fd, script->body.data() + i, n, 0);
      i += n;
      if (i == script->body.size()) break;
      std::unique_lock lock(mutex_);
      // Sleeps one pace but returns at once when the destructor sets stopping_, so a long paced
      // body does not hold up teardown.
      if (changed_.wait_for(lock, script->pace, [this] { return stopping_; })) return;
    }
  }
  // Quiet until the client gives up (or the hub ends), swallowing whatever else it sends.
  for (char sink[4096]; read(fd, sink, sizeof sink) > 0;) {
  }
}

}  // namespace veld::test
