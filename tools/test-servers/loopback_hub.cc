#include "loopback_hub.h"

#include <httplib.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "server_sockets.h"

namespace veld::test {
namespace {

// httplib reports the peer's and its own address as if they were request headers.
bool is_made_up_header(const std::string& name) {
  for (const char* made_up : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}) {
    if (name == made_up) return true;
  }
  return false;
}

// Hands the body to httplib piece by piece, as the connection takes it.
void stream(Stream body, const std::string& content_type, httplib::Response& res) {
  if (body.length) {
    res.set_content_provider(*body.length, content_type,
                             [from = std::move(body.from)](std::size_t offset, std::size_t length,
                                                           httplib::DataSink& sink) {
                               // Ending short of the announced length breaks the connection.
                               const std::string_view piece = from(offset);
                               return !piece.empty() &&
                                      sink.write(piece.data(), std::min(piece.size(), length));
                             });
    return;
  }
  res.set_chunked_content_provider(
      content_type, [from = std::move(body.from)](std::size_t offset, httplib::DataSink& sink) {
        const std::string_view piece = from(offset);
        if (piece.empty()) {
          sink.done();
          return true;
        }
        return sink.write(piece.data(), piece.size());
      });
}

}  // namespace

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), key.size()) == 0) {
      return value;
    }
  }
  return std::nullopt;
}

Answer answer(int status, std::string body, std::string content_type) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  a.content_type = std::move(content_type);
  return a;
}

Answer redirect_to(std::string location, int status) {
  Answer answer;
  answer.status = status;
  answer.content_type.clear();
  answer.headers.emplace_back("Location", std::move(location));
  return answer;
}

struct LoopbackHub::Server {
  httplib::Server http;
  std::thread thread;
};

LoopbackHub::LoopbackHub() : server_(std::make_unique<Server>()) {
  const auto serve = [this](const httplib::Request& req, httplib::Response& res) {
    ReceivedRequest r;
    r.method = req.method;
    const std::size_t question = req.target.find('?');
    r.path = req.target.substr(0, question);
    if (question != std::string::npos) r.query = req.target.substr(question + 1);
    for (const auto& [name, value] : req.headers) {
      if (!is_made_up_header(name)) r.headers.emplace_back(name, value);
    }
    r.body = req.body;
    Answer answer = handle(std::move(r));
    res.status = answer.status;
    // httplib serves only the part a Range asks for, so a whole answer says it is partial.
    if (answer.status == 200 && !req.ranges.empty()) res.status = 206;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    if (answer.stream) {
      stream(std::move(*answer.stream), answer.content_type, res);
    } else if (!answer.body.empty() || !answer.content_type.empty()) {
      res.set_content(answer.body, answer.content_type);
    }
  };
  // Every path, newlines of decoded paths included.
  const std::string any = "[\\s\\S]*";
  server_->http.Get(any, serve);
  server_->http.Post(any, serve);
  server_->http.Put(any, serve);
  server_->http.Patch(any, serve);
  server_->http.Delete(any, serve);
  server_->http.Options(any, serve);

  port_ = server_->http.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("loopback hub: cannot bind 127.0.0.1");
  base_ = "http://127.0.0.1:" + std::to_string(port_);
  server_->thread = std::thread([this] { server_->http.listen_after_bind(); });
  // The socket already listens, so early connections would simply queue; but stop() is a
  // no-op until the accept loop runs, so wait for it (bounded: it starts at once).
  for (int i = 0; i < 5000 && !server_->http.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

LoopbackHub::~LoopbackHub() {
  stop();
  if (refusing_socket_ >= 0) close(refusing_socket_);
}

void LoopbackHub::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[{method, path}] = std::move(handler);
}

void LoopbackHub::on(const std::string& method, const std::string& path, Answer answer) {
  on(method, path, [answer = std::move(answer)](const ReceivedRequest&) { return answer; });
}

std::vector<ReceivedRequest> LoopbackHub::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::size_t LoopbackHub::request_count() const {
  std::lock_guard lock(mutex_);
  return log_.size();
}

Answer LoopbackHub::handle(ReceivedRequest request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    log_.push_back(request);
    auto it = handlers_.find({request.method, request.path});
    if (it != handlers_.end()) handler = it->second;
  }
  if (handler) return handler(request);
  Answer unscripted;
  unscripted.status = 404;
  unscripted.body = R"({"error":"loopback hub: nothing scripted for )" + request.method + " " +
                    request.path + "\"}";
  return unscripted;
}

void LoopbackHub::stop() {
  if (!server_->thread.joinable()) return;
  server_->http.stop();
  server_->thread.join();

  // A bound socket that never listens answers every connection attempt with a refusal, and
  // holding it keeps the port from being handed to anyone else during the test.
  refusing_socket_ = close_on_exec(socket(AF_INET, SOCK_STREAM, 0));
  if (refusing_socket_ < 0) return;
  const int on = 1;
  // Without it the bind may fail while the old connections linger; then the port is merely
  // free, and a connection is refused all the same unless another program takes it.
  (void)setsockopt(refusing_socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port_));
  (void)bind(refusing_socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

HubLink link_to(std::string base) {
  HubLink link;
  link.api_base = std::move(base);
  return link;
}

}  // namespace veld::test
