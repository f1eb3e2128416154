#include "raw_hub.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <utility>

#include "server_sockets.h"

namespace veld::test {
namespace {

using Clock = std::chrono::steady_clock;

// Every connection is non-blocking, so that a client that reads slowly or not at all holds up
// no other.
int non_blocking(int fd) {
  if (fd >= 0) (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);  // a socket takes it
  return fd;
}

bool would_block() {
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

}  // namespace

struct RawHub::Connection {
  enum class State { reading, sending, pacing, done };
  explicit Connection(int fd) : fd(fd) {}
  int fd;
  State state = State::reading;
  std::string head;  // the request's head as it arrives
  Reply reply;
  std::string due;  // bytes to send now: the head and the body, or the next paced byte
  std::size_t sent = 0;
  std::size_t body_at = 0;  // the first byte of the body not yet in `due`
  Clock::time_point next;   // when the next paced byte is due
};

RawHub::Reply json_reply(const std::string& body) {
  return {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n",
          body, std::chrono::milliseconds(0), true};
}

RawHub::RawHub() : RawHub(std::vector<std::string>{}) {}

RawHub::RawHub(std::vector<std::string> in_turn) : in_turn_(in_turn.begin(), in_turn.end()) {
  // The backlog takes a thousand clients connecting at once without a retry.
  listener_ = non_blocking(listen_on_loopback(4096, base_));
  if (listener_ < 0 || pipe(wake_) != 0) throw std::runtime_error("raw hub: cannot listen");
  close_on_exec(wake_[0]);
  close_on_exec(wake_[1]);
  thread_ = std::thread([this] { serve(); });
}

RawHub::~RawHub() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  thread_.join();
  close(listener_);
  close(wake_[0]);
  close(wake_[1]);
}

void RawHub::wake() {
  (void)!write(wake_[1], "x", 1);  // a full pipe already wakes the hub
}

void RawHub::on(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

std::size_t RawHub::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::size_t RawHub::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool RawHub::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] { return requests_ >= n; });
}

std::size_t RawHub::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::vector<std::string> RawHub::heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

void RawHub::release() {
  {
    std::lock_guard lock(mutex_);
    releasing_ = true;
  }
  wake();
}

bool RawHub::reply_for(const std::string& head, Reply& reply) {
  // "GET /api/hub/download?slug=... HTTP/1.1": the path lies between the first blank and the
  // query or the second blank.
  const std::size_t start = head.find(' ') + 1;
  const std::string path = head.substr(start, head.find_first_of(" ?", start) - start);
  bool answered = true;
  {
    std::lock_guard lock(mutex_);
    ++requests_;
    if (!in_turn_.empty()) {
      reply = Reply{std::move(in_turn_.front()), "", std::chrono::milliseconds(0), true};
      in_turn_.pop_front();
      heads_.push_back(head);
    } else if (auto it = replies_.find(path); it != replies_.end()) {
      reply = it->second;
    } else {
      ++held_;
      answered = false;
    }
  }
  arrived_.notify_all();
  return answered;
}

void RawHub::serve() {
  std::vector<Connection> active;  // reading a head, or with bytes still to send
  std::vector<int> kept;           // nothing more to send: kept open and never polled
  std::vector<pollfd> fds;

  const auto end = [&](Connection& c) {
    close(c.fd);
    c.state = Connection::State::done;
  };
  const auto keep = [&](Connection& c) {
    kept.push_back(c.fd);
    c.state = Connection::State::done;
  };
  // Sends what is due; then waits for the next paced byte, or the reply is complete.
  const auto send_due = [&](Connection& c) {
    while (c.sent < c.due.size()) {
      const ssize_t n = send(c.fd, c.due.data() + c.sent, c.due.size() - c.sent, 0);
      if (n < 0 && would_block()) {
        c.state = Connection::State::sending;  // polled until there is room
        return;
      }
      if (n <= 0) return end(c);  // the client has gone: what some scripts are about
      c.sent += static_cast<std::size_t>(n);
    }
    if (c.body_at < c.reply.body.size()) {
      c.state = Connection::State::pacing;
      c.next = Clock::now() + c.reply.pace;
    } else if (c.reply.close) {
      end(c);
    } else {
      keep(c);
    }
  };
  const auto read_head = [&](Connection& c) {
    char buffer[4096];
    const ssize_t n = read(c.fd, buffer, sizeof buffer);
    if (n < 0 && would_block()) return;
    if (n <= 0) return end(c);  // gone before its head was whole
    c.head.append(buffer, static_cast<std::size_t>(n));
    if (c.head.find("\r\n\r\n") == std::string::npos) return;
    if (!reply_for(c.head, c.reply)) return keep(c);
    const bool paced = c.reply.pace.count() > 0;
    c.body_at = paced ? std::min<std::size_t>(1, c.reply.body.size()) : c.reply.body.size();
    c.due = c.reply.head + c.reply.body.substr(0, c.body_at);
    send_due(c);
  };

  for (;;) {
    bool release = false;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      release = std::exchange(releasing_, false);
    }
    if (release) {
      for (const int fd : kept) close(fd);
      kept.clear();
    }

    fds.assign({{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}});
    int timeout = -1;  // none: only a wake-up, a connection or a client's bytes end the wait
    const Clock::time_point now = Clock::now();
    for (const Connection& c : active) {
      short events = 0;
      if (c.state == Connection::State::reading) events = POLLIN;
      if (c.state == Connection::State::sending) events = POLLOUT;
      if (c.state == Connection::State::pacing) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(c.next - now).count();
        const int ms = static_cast<int>(std::max<decltype(wait)>(wait, 0));
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
      }
      fds.push_back({c.fd, events, 0});
    }
    if (poll(fds.data(), fds.size(), timeout) < 0) continue;  // interrupted
    if (fds[0].revents) {
      char drain[64];
      (void)!read(wake_[0], drain, sizeof drain);  // a wake-up only needs to have happened
    }

    const std::size_t polled = active.size();
    for (std::size_t i = 0; i < polled; ++i) {
      Connection& c = active[i];
      const short revents = fds[i + 2].revents;
      switch (c.state) {
        case Connection::State::reading:
          if (revents) read_head(c);
          break;
        case Connection::State::sending:
          if (revents) send_due(c);
          break;
        case Connection::State::pacing:
          if (Clock::now() >= c.next) {
            c.due.assign(1, c.reply.body[c.body_at++]);
            c.sent = 0;
            send_due(c);
          } else if (revents & (POLLERR | POLLHUP)) {
            end(c);
          }
          break;
        case Connection::State::done:
          break;
      }
    }
    std::erase_if(active, [](const Connection& c) { return c.state == Connection::State::done; });

    if (fds[1].revents & POLLIN) {
      for (int fd; (fd = non_blocking(close_on_exec(accept(listener_, nullptr, nullptr)))) >= 0;) {
        active.emplace_back(fd);
        std::lock_guard lock(mutex_);
        ++connections_;
      }
    }
  }
  for (const Connection& c : active) close(c.fd);
  for (const int fd : kept) close(fd);
}

}  // namespace veld::test
