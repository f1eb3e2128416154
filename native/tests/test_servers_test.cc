// The loopback servers themselves: what the suites and benchmarks count on them to do.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "loopback_hub.h"
#include "raw_hub.h"

namespace veld::test {
namespace {

using namespace std::chrono_literals;

// A connection to the server on port, with request written on it byte for byte, so that
// nothing between the test and the server re-encodes it; -1 when it cannot connect.
int send_request(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  (void)!write(fd, request.data(), request.size());  // a short write shows in the answer
  // The caller owns the descriptor; read_to_end closes it.
  return fd;
}

// Everything the server sends until it closes the connection.
std::string read_to_end(int fd) {
  std::string response;
  char buffer[4096];
  // Reads until the peer closes or a read fails, so each exchange relies on the server ending its
  // answer by closing.
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) response.append(buffer, n);
  close(fd);
  return response;
}

std::string exchange(int port, const std::string& request) {
  const int fd = send_request(port, request);
  // A connection that cannot be made reads as an empty answer.
  return fd < 0 ? "" : read_to_end(fd);
}

int port_of(const RawHub& hub) {
  return std::stoi(hub.base().substr(hub.base().rfind(':') + 1));
}

TEST(LoopbackHub, RecordsRequestsAsReceivedAndAnswersAsScripted) {
  LoopbackHub hub;
  // The handler echoes the body and reflects the raw query in a header, so the answer proves both
  // reached it unchanged.
  hub.on("POST", "/api/hub/login", [](const ReceivedRequest& r) {
    Answer a;
    a.status = 201;
    a.body = "echo:" + r.body;
    a.headers.emplace_back("X-Seen", r.query);
    return a;
  });
  std::string response = exchange(hub.port(),
                                  "POST /api/hub/login?a=%20b&c HTTP/1.1\r\nHost: x\r\n"
                                  "X-Test: 1\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  EXPECT_EQ(response.rfind("HTTP/1.1 201 Created\r\n", 0), 0u) << response;
  EXPECT_NE(response.find("X-Seen: a=%20b&c\r\n"), std::string::npos) << response;
  // "echo:{}" is seven bytes and must be the end of the answer.
  EXPECT_EQ(response.substr(response.size() - 7), "echo:{}");

  response = exchange(hub.port(), "GET /api/hub/a%2Fb HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(response.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << response;
  // An unscripted route gets a 404 whose body names its method and its still-escaped path.
  EXPECT_NE(response.find(R"({"error":"loopback hub: nothing scripted for GET /api/hub/a%2Fb"})"),
            std::string::npos);

  const std::vector<ReceivedRequest> log = hub.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/api/hub/login");
  EXPECT_EQ(log[0].query, "a=%20b&c");
  EXPECT_EQ(log[0].header("x-test"), "1");
  // The client never sent REMOTE_ADDR, so the log must hold only headers that came over the wire.
  EXPECT_EQ(log[0].header("REMOTE_ADDR"), std::nullopt);
  EXPECT_EQ(log[0].body, "{}");
  EXPECT_EQ(log[1].path, "/api/hub/a%2Fb");
  EXPECT_EQ(log[1].query, "");
}

TEST(LoopbackHub, RefusesConnectionsOnceStopped) {
  LoopbackHub hub;
  hub.stop();
  httplib::Client client("127.0.0.1", hub.port());
  httplib::Result res = client.Get("/");
  // There is no result at all: the connection failed, rather than being answered with an error
  // status.
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error(), httplib::Error::Connection);
  EXPECT_EQ(hub.request_count(), 0u);
}

TEST(LoopbackHub, StreamsABodyWithItsLengthOrInChunks) {
  LoopbackHub hub;
  const std::string body = "0123456789";
  // Each call hands out at most three bytes from offset, so the ten-byte body comes in four
  // pieces: 3, 3, 3 and 1.
  const auto from = [&](std::uint64_t offset) { return std::string_view(body).substr(offset, 3); };
  Answer sized;
  sized.stream = Stream{from, body.size()};
  hub.on("GET", "/sized", sized);
  Answer chunked;
  chunked.stream = Stream{from, std::nullopt};
  hub.on("GET", "/chunked", chunked);

  std::string response = exchange(hub.port(), "GET /sized HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response;
  EXPECT_NE(response.find("Content-Length: 10\r\n"), std::string::npos) << response;
  // Fourteen bytes: the blank line's four and the whole body's ten.
  EXPECT_EQ(response.substr(response.size() - 14), "\r\n\r\n0123456789") << response;

  response =
      exchange(hub.port(), "GET /sized HTTP/1.1\r\nRange: bytes=4-\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(response.rfind("HTTP/1.1 206 Partial Content\r\n", 0), 0u) << response;
  // From offset 4 of a ten-byte body come bytes 4 to 9, six of them, hence the ten-byte tail
  // checked next.
  EXPECT_NE(response.find("Content-Range: bytes 4-9/10\r\n"), std::string::npos) << response;
  EXPECT_EQ(response.substr(response.size() - 10), "\r\n\r\n456789") << response;

  response = exchange(hub.port(), "GET /chunked HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(response.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << response;
  // One chunk per piece, each with its hex length first, then the zero-length chunk that ends the
  // body.
  const std::string chunks = "3\r\n012\r\n3\r\n345\r\n3\r\n678\r\n1\r\n9\r\n0\r\n\r\n";
  EXPECT_EQ(response.substr(response.size() - chunks.size()), chunks) << response;
}

TEST(RawHub, AnswersInTurnThenByPathAndHoldsTheRest) {
  // Declares nine body bytes but sends three, so the transfer is broken.
  const std::string cut = "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\ncut";
  RawHub hub({cut, ""});
  hub.on("/api/hub/update", json_reply(R"({"v":1})"));
  hub.on("/api/hub/catalog",
         {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n", "abc", 1ms, /*close=*/true});
  hub.on("/api/hub/logout", {"HTTP/1.1 204 No Content\r\n\r\n"});
  const int port = port_of(hub);

  // The replies in turn go first, whatever the path.
  const std::string first = "GET /api/hub/update HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string second = "GET /api/hub/catalog?x=1 HTTP/1.1\r\n\r\n";
  EXPECT_EQ(exchange(port, first), cut);
  // The second in-turn reply is empty, so the server closes without writing a byte, whatever the
  // request asked for.
  EXPECT_EQ(exchange(port, second), "");
  EXPECT_EQ(hub.heads(), (std::vector<std::string>{first, second}));

  // Then each path its own, the query aside; the paced body arrives whole.
  EXPECT_EQ(exchange(port, "GET /api/hub/update?platform=mac HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 7\r\n"
            "Connection: close\r\n\r\n{\"v\":1}");
  EXPECT_EQ(exchange(port, "GET /api/hub/catalog HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");

  // A reply that leaves its connection open, and a request without a reply, wait until the
  // hub lets go.
  auto quiet = std::async(std::launch::async,
                          [&] { return exchange(port, "POST /api/hub/logout HTTP/1.1\r\n\r\n"); });
  auto held = std::async(std::launch::async,
                         [&] { return exchange(port, "GET /api/hub/download HTTP/1.1\r\n\r\n"); });
  // Six heads in all: two answered in turn, two answered by path, the logout and the download.
  ASSERT_TRUE(hub.wait_for_requests(6, 10s)) << hub.requests();
  // Only the download has no script; the logout is answered but its connection stays open, so it
  // does not count as held.
  EXPECT_EQ(hub.held(), 1u);
  EXPECT_EQ(held.wait_for(0s), std::future_status::timeout);
  hub.release();
  EXPECT_EQ(quiet.get(), "HTTP/1.1 204 No Content\r\n\r\n");
  EXPECT_EQ(held.get(), "");
  EXPECT_EQ(hub.connections(), 6u);
  EXPECT_EQ(hub.heads().size(), 2u) << "only the requests answered in turn are kept";
}

// One thread serves every connection: a client that reads nothing of a large answer must not
// keep the others waiting.
TEST(RawHub, AClientThatDoesNotReadHoldsUpNoOther) {
  RawHub hub;
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 33554432\r\n\r\n";
  // Thirty-two MiB, more than the socket buffers take in, so the server cannot finish writing
  // while the client reads nothing.
  hub.on("/big", {head, std::string(32 << 20, 'x'), 0ms, /*close=*/true});
  hub.on("/small", json_reply("{}"));
  const int port = port_of(hub);

  const int stalled = send_request(port, "GET /big HTTP/1.1\r\n\r\n");
  ASSERT_GE(stalled, 0);
  ASSERT_TRUE(hub.wait_for_requests(1, 10s));
  // Answered while the big reply is still waiting on the stalled client.
  EXPECT_NE(exchange(port, "GET /small HTTP/1.1\r\n\r\n"), "");
  // Only now is the stalled connection read, and it must get the head and every byte of the body.
  EXPECT_EQ(read_to_end(stalled).size(), head.size() + (32 << 20));
}

}  // namespace
}  // namespace veld::test
