// A real HTTP server on 127.0.0.1 for tests that talk to the Hub: scripted per test,
// recording every request it receives exactly as it arrived.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veld::test {

struct ReceivedRequest {
  std::string method;
  std::string path;   // as received, percent-escapes kept, without the query
  std::string query;  // as received after "?", empty when there is none
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent, sorted by name
  std::string body;

  // The first value of a header (names compared without case), or nothing.
  std::optional<std::string> header(std::string_view name) const;
};

// What the hub answers to one request.
struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

// An answer with this status and body (JSON by default).
Answer answer(int status, std::string body, std::string content_type = "application/json");

// A redirect to location with the given 3xx status.
Answer redirect_to(std::string location, int status = 302);

class LoopbackHub {
 public:
  using Handler = std::function<Answer(const ReceivedRequest&)>;

  // Listening when constructed; every request without a handler gets 404 with an "error" text
  // naming it, so that a test that forgot to script a route fails legibly.
  LoopbackHub();
  ~LoopbackHub();
  LoopbackHub(const LoopbackHub&) = delete;
  LoopbackHub& operator=(const LoopbackHub&) = delete;

  // "http://127.0.0.1:PORT", no trailing slash.
  const std::string& base() const { return base_; }
  int port() const { return port_; }

  // Scripts one method and path ("/api/hub/catalog"); a later call replaces an earlier one.
  void on(const std::string& method, const std::string& path, Handler handler);
  void on(const std::string& method, const std::string& path, Answer answer);

  // Every request received so far, in arrival order.
  std::vector<ReceivedRequest> requests() const;
  std::size_t request_count() const;

  // Stops serving and keeps the port bound without listening, so that every later connection
  // is refused: the hub has become unreachable. Waits for requests in progress.
  void stop();

 private:
  struct Server;
  Answer handle(ReceivedRequest request);

  std::unique_ptr<Server> server_;
  int port_ = 0;
  std::string base_;
  int refusing_socket_ = -1;

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Handler> handlers_;
  std::vector<ReceivedRequest> log_;
};

// Sets (or, with nullopt, unsets) an environment variable for one scope, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace veld::test
