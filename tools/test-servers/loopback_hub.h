// A real HTTP server on 127.0.0.1 for tests and benchmarks that talk to the Hub: scripted per
// request, recording every request it receives exactly as it arrived.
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

#include "hub/client.h"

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

// A body made as the client reads it: one too large to copy for each request, or one without
// end.
struct Stream {
  // The body's bytes from offset on, as many as suit (the view need last only until the next
  // call); none ends the body.
  std::function<std::string_view(std::uint64_t offset)> from;
  // Announced as Content-Length, and ranges are served. Without one, the body goes in chunks.
  std::optional<std::uint64_t> length;
};

// What the hub answers to one request.
struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<Stream> stream{};  // instead of body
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

// A link to the Hub at base, without a proxy whatever the machine has set.
HubLink link_to(std::string base);

}  // namespace veld::test
