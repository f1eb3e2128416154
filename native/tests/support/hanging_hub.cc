/*
 * Serves HTTP on loopback from one background thread. A request whose path is in the answers map
 * gets that JSON body and the connection is closed. Any other request is kept open and never
 * answered, until release() or destruction. A self-pipe wakes the blocking poll whenever stopping_
 * or releasing_ is set.
 */
#include "support/hanging_hub.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "support/descriptors.h"

namespace veld::test {

HangingHub::HangingHub(std::map<std::string, std::string> answers) : answers_(std::move(answers)) {
  listener_ = listen_on_loopback(4096, base_);
  if (listener_ < 0 || pipe(wake_) != 0) throw std::runtime_error("the hanging hub cannot listen");
  close_on_exec(wake_[0]);
  close_on_exec(wake_[1]);
  thread_ = std::thread([this] { serve(); });
}

HangingHub::~HangingHub() {
  // The flag is set before the wake byte, so the loop sees it when poll returns and the while
  // condition is checked again.
  stopping_ = true;
  (void)!write(wake_[1], "x", 1);
  thread_.join();
  close(listener_);
  close(wake_[0]);
  close(wake_[1]);
}

void HangingHub::release() {
  releasing_ = true;
  (void)!write(wake_[1], "x", 1);
}

void HangingHub::serve() {
  struct Client {
    int fd;
    std::string head;
  };
  // Held connections are only kept, never polled: they have nothing more to say, and walking
  // a thousand of them on every wake-up would make each answer cost in proportion to their
  // number.
  std::vector<Client> reading;
  std::vector<int> held;
  std::vector<pollfd> fds;
  while (!stopping_) {
    // Index 0 is the wake pipe, 1 the listener, and each index i from 2 up is reading[i-2]; the
    // loop below relies on this order.
    fds.assign({{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}});
    for (const Client& c : reading) fds.push_back({c.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) {
      char drain[64];
      (void)!read(wake_[0], drain, sizeof drain);
    }
    // A release closes the held connections and starts a new round. Poll is level-triggered, so
    // any pending accepts or reads skipped here are reported again.
    if (releasing_.exchange(false)) {
      for (const int fd : held) close(fd);
      held.clear();
      continue;
    }
    if (fds[1].revents & POLLIN) {
      const int fd = close_on_exec(accept(listener_, nullptr, nullptr));
      if (fd >= 0) reading.push_back({fd, {}});
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      Client& c = reading[i - 2];
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t n = read(c.fd, buffer, sizeof buffer);
      // The slot is marked -1 rather than erased, keeping indexes aligned with fds until the
      // erase_if after the loop.
      if (n <= 0) {
        close(c.fd);
        c.fd = -1;
        continue;
      }
      c.head.append(buffer, static_cast<std::size_t>(n));
      if (c.head.find("\r\n\r\n") == std::string::npos) continue;
      // For example, "GET /api/hub/login?x=1 HTTP/1.1" gives "/api/hub/login", with the query cut
      // at '?'.
      const std::size_t start = c.head.find(' ') + 1;
      const std::string path = c.head.substr(start, c.head.find_first_of(" ?", start) - start);
      const auto answer = answers_.find(path);
      if (answer == answers_.end()) {
        held.push_back(c.fd);
        c.fd = -1;
        ++held_;
        continue;
      }
      const std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
          std::to_string(answer->second.size()) + "\r\nConnection: close\r\n\r\n" + answer->second;
      // send may write only part of the reply, so it repeats until everything is sent or a send
      // fails.
      for (std::size_t sent = 0; sent < reply.size();) {
        const ssize_t w = send(c.fd, reply.data() + sent, reply.size() - sent, 0);
        if (w <= 0) break;
        sent += static_cast<std::size_t>(w);
      }
      close(c.fd);
      c.fd = -1;
    }
    std::erase_if(reading, [](const Client& c) { return c.fd < 0; });
  }
  for (const Client& c : reading) close(c.fd);
  for (const int fd : held) close(fd);
}

}  // namespace veld::test
