#include "support/scripted_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include "support/descriptors.h"
#include "support/raw_http.h"

namespace veld::test {

ScriptedServer::ScriptedServer(std::vector<std::string> replies)
    : fd_(listen_on_loopback(8, base_)) {
  thread_ = std::thread([this, replies = std::move(replies)] {
    for (const std::string& reply : replies) {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      {
        // A client that hung up before its head was whole still counts, as an empty head.
        const std::lock_guard lock(mutex_);
        heads_.push_back(read_request_head(c).value_or(""));
      }
      (void)write_all(c, reply);  // a client gone early is what some scripts are about
      close(c);
    }
  });
}

ScriptedServer::~ScriptedServer() {
  shutdown(fd_, SHUT_RDWR);
  thread_.join();
  close(fd_);
}

std::vector<std::string> ScriptedServer::heads() const {
  const std::lock_guard lock(mutex_);
  return heads_;
}

}  // namespace veld::test
