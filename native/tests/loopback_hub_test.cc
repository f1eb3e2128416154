/*
 * Checks the loopback hub from outside, over a bare socket and through httplib. The first test
 * sends raw requests and checks three things: scripted routes answer through the handler given to
 * on(), unscripted routes get a 404 with a JSON error naming the method and path, and the log
 * keeps method, path, query, headers and body as sent. The second test checks that after stop()
 * nothing connects and nothing is logged.
 */
#include "support/loopback_hub.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace veld::test {
namespace {

// One request written byte for byte, so that nothing between the test and the hub re-encodes it.
std::string exchange(int port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // An empty response here makes every prefix check in the callers fail.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "";
  (void)!write(fd, request.data(), request.size());
  std::string response;
  char buffer[4096];
  // Reads until the hub closes the stream, which the requests ask for with Connection: close;
  // without it this loop would block.
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) response.append(buffer, n);
  close(fd);
  return response;
}

TEST(LoopbackHub, RecordsRequestsAsReceivedAndAnswersAsScripted) {
  LoopbackHub hub;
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
  // The last seven bytes are "echo:" followed by the two-byte body "{}".
  EXPECT_EQ(response.substr(response.size() - 7), "echo:{}");

  response = exchange(hub.port(), "GET /api/hub/a%2Fb HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(response.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << response;
  EXPECT_NE(response.find(R"({"error":"loopback hub: nothing scripted for GET /api/hub/a%2Fb"})"),
            std::string::npos);

  const std::vector<ReceivedRequest> log = hub.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/api/hub/login");
  EXPECT_EQ(log[0].query, "a=%20b&c");
  EXPECT_EQ(log[0].header("x-test"), "1");
  // Headers the server library adds on its own side, such as REMOTE_ADDR, are not part of what was
  // received.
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
  ASSERT_FALSE(res);
  // A refused connection, rather than a timeout, shows the port is no longer listening.
  EXPECT_EQ(res.error(), httplib::Error::Connection);
  EXPECT_EQ(hub.request_count(), 0u);
}

}  // namespace
}  // namespace veld::test
