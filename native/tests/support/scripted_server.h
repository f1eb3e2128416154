// A raw HTTP server on 127.0.0.1 that answers its connections one after another with the
// replies given, in order, each written whole and then closed: a reply shorter than its
// Content-Length is a connection that broke. Records each request head.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veld::test {

class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<std::string> replies);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  const std::string& base() const { return base_; }
  std::vector<std::string> heads() const;

 private:
  std::string base_;
  int fd_ = -1;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

}  // namespace veld::test
