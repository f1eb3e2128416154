/*
 * Drives the Hub HTTP client against loopback servers: LoopbackHub for scripted routes and
 * recorded requests, RawHub for exact byte replies and pauses. Each test sets its HubLink through
 * use_base or hub_link, then calls send, fetch_record or check_for_update and compares statuses,
 * bodies and the exact error texts. The cases cover URL building, the wire form of requests,
 * redirects and origin rules, body limits, resumed downloads through a BodySink, proxies from the
 * environment and the built-in certificate roots.
 */
#include "hub/client.h"

#include <gtest/gtest.h>

#include <httplib.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>
#include <limits>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <mutex>
#include <thread>

#include "hub/endpoints.h"
#include "hub/root_certificates.h"
#include "loopback_hub.h"
#include "raw_hub.h"
#include "support/temp_dir.h"
#include "update/update_check.h"

namespace veld {
namespace {

using test::Answer;
using test::LoopbackHub;
using test::ReceivedRequest;
using Variables = std::map<std::string, std::string, std::less<>>;

// Every test decides the base URL and the proxies itself, whatever the machine has set.
class HubClient : public testing::Test {
 protected:
  // Replaces the whole link, so a stall_timeout set on link_ lasts only until the next use_base.
  void use_base(const std::string& base) { link_ = test::link_to(base); }
  // Always sends through link_, so the base last chosen applies.
  Result<Response> send(const Request& request) { return veld::send(link_, request); }

  HubLink link_;
};

// Trailing slashes are trimmed, even several, while other text such as spaces is kept; an unset
// base, or one holding an invalid byte, falls back to the built-in default, and api_base then
// reports that default.
TEST_F(HubClient, UrlFromBase) {
  struct Case {
    std::optional<std::string> base;
    const char* url;
  } cases[] = {
      {"http://127.0.0.1:9", "http://127.0.0.1:9/api/hub/catalog"},
      {"http://127.0.0.1:9/", "http://127.0.0.1:9/api/hub/catalog"},
      {"http://127.0.0.1:9///", "http://127.0.0.1:9/api/hub/catalog"},
      {"https://h/v1//", "https://h/v1/api/hub/catalog"},
      {" x/ ", " x/ /api/hub/catalog"},
      {"", "/api/hub/catalog"},
      {"///", "/api/hub/catalog"},
      {std::nullopt, VELD_DEFAULT_API_BASE "/api/hub/catalog"},
      {"http://h\xff", VELD_DEFAULT_API_BASE "/api/hub/catalog"},
  };
  for (const Case& c : cases) {
    Variables variables;
    if (c.base) variables.emplace("TARNWICK_HUB_API_BASE", *c.base);
    const HubLink link = hub_link(Environment(variables));
    EXPECT_EQ(api_url(link, "catalog"), c.url) << c.base.value_or("(unset)");
    EXPECT_EQ(link.api_base, c.base && c.base->find('\xff') == std::string::npos
                                 ? *c.base
                                 : std::string(VELD_DEFAULT_API_BASE));
  }
}

TEST_F(HubClient, SendsEachEndpointExactly) {
  LoopbackHub hub;
  // Two trailing slashes on the base must still give single-slash paths.
  use_base(hub.base() + "//");
  struct Case {
    Request request;
    const char* method;
    const char* path;
    const char* query;
    std::optional<std::string> authorization;
    std::optional<std::string> content_type;
    const char* body;
  } cases[] = {
      {login_request("Ann@Example.com ", "p\"w\\ é"), "POST", "/api/hub/login", "", std::nullopt,
       "application/json",
       R"j({"email":"Ann@Example.com ","label":"Tarnwick Hub (mac)","password":"p\"w\\ é","platform":"mac"})j"},
      {logout_request("tok"), "POST", "/api/hub/logout", "", "Bearer tok", std::nullopt, ""},
      {catalog_request("t o+k"), "GET", "/api/hub/catalog", "platform=mac", "Bearer t o+k",
       std::nullopt, ""},
      {download_request("tok", "a b&c=d/é*~"), "GET", "/api/hub/download",
       "slug=a+b%26c%3Dd%2F%C3%A9*%7E&platform=mac&channel=stable", "Bearer tok", std::nullopt, ""},
      {update_request(), "GET", "/api/hub/update", "platform=mac", std::nullopt, std::nullopt, ""},
  };
  // The download case shows the slug's form encoding: a space becomes +, reserved characters and
  // UTF-8 bytes are percent-escaped, * stays and ~ is escaped.
  for (const Case& c : cases) {
    hub.on(c.method, c.path, test::answer(200, "{}"));
    Result<Response> r = send(c.request);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "{}");

    // back() is the request just sent, since each case sends once; the count after the loop
    // confirms that nothing was sent twice.
    const ReceivedRequest got = hub.requests().back();
    SCOPED_TRACE(c.path);
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.path, c.path);
    EXPECT_EQ(got.query, c.query);
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(got.header("authorization"), c.authorization);
    EXPECT_EQ(got.header("content-type"), c.content_type);
    EXPECT_EQ(got.header("accept"), "*/*");
    for (const char* absent : {"user-agent", "accept-encoding", "expect", "cookie"}) {
      EXPECT_EQ(got.header(absent), std::nullopt) << absent;
    }
  }
  EXPECT_EQ(hub.request_count(), 5u);
}

// Bad bases and tokens fail before any connection is made: no scheme, an unclosed IPv6 bracket, a
// port out of range, a non-HTTP scheme, an empty host, or control characters in the token. Only
// the scheme and empty-host errors name the URL.
TEST_F(HubClient, BuilderErrors) {
  LoopbackHub hub;
  struct Case {
    std::string base;
    std::optional<std::string> token;
    std::string error;
  } cases[] = {
      {"", std::nullopt, "builder error"},
      {"127.0.0.1:1", std::nullopt, "builder error"},
      {"http://[::1", std::nullopt, "builder error"},
      {"http://h:99999", std::nullopt, "builder error"},
      {"ftp://127.0.0.1", std::nullopt,
       "builder error for url (ftp://127.0.0.1/api/hub/catalog?platform=mac)"},
      {"file:///tmp", std::nullopt,
       "builder error for url (file:///tmp/api/hub/catalog?platform=mac)"},
      {"http://:80", std::nullopt,
       "builder error for url (http://:80/api/hub/catalog?platform=mac)"},
      {"HTTP://127.0.0.1:1/", "x\n", "builder error"},
      {hub.base(), "a\r\nX-Injected: 1", "builder error"},
      {hub.base(), std::string("a\0b", 3), "builder error"},
      {hub.base(), "tab\tand\x7f", "builder error"},
  };
  for (const Case& c : cases) {
    use_base(c.base);
    Request request = catalog_request(c.token.value_or("tok"));
    Result<Response> r = send(request);
    ASSERT_FALSE(r.ok()) << c.base;
    EXPECT_EQ(r.error(), c.error) << c.base;
  }
  EXPECT_EQ(hub.request_count(), 0u);
}

// A stopped hub's port refuses connections; the error names the full URL with its encoded query.
TEST_F(HubClient, UnreachableServiceIsASendingError) {
  LoopbackHub hub;
  hub.stop();
  use_base(hub.base());
  Result<Response> r = send(download_request("tok", "a b"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "error sending request for url (" + hub.base() +
                           "/api/hub/download?slug=a+b&platform=mac&channel=stable)");
}

// Chains n redirects, alternating absolute and relative locations, before the catalog.
void script_redirects(LoopbackHub& hub, int n) {
  // E.g. n = 2: /api/hub/catalog answers 301 to the absolute base + /hop/1, /hop/1 answers 302 to
  // the relative /hop/2, and /hop/2 answers 200 with "done".
  for (int i = 0; i < n; ++i) {
    const std::string next = "/hop/" + std::to_string(i + 1);
    const std::string path = i == 0 ? "/api/hub/catalog" : "/hop/" + std::to_string(i);
    hub.on("GET", path, test::redirect_to(i % 2 ? next : hub.base() + next, 301 + i % 2));
  }
  hub.on("GET", "/hop/" + std::to_string(n), test::answer(200, "done"));
}

// Ten redirects are followed and eleven are not. In the second run the error names /hop/10, whose
// redirect was refused, after eleven requests reached the server.
TEST_F(HubClient, FollowsAtMostTenRedirects) {
  LoopbackHub hub;
  use_base(hub.base());
  script_redirects(hub, 10);
  Result<Response> r = send(catalog_request("tok"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->body, "done");
  // Same origin all along: the token goes with every hop.
  for (const ReceivedRequest& got : hub.requests()) {
    EXPECT_EQ(got.header("authorization"), "Bearer tok") << got.path;
  }

  LoopbackHub loop;
  use_base(loop.base());
  script_redirects(loop, 11);
  r = send(catalog_request("tok"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "error following redirect for url (" + loop.base() + "/hop/10)");
  EXPECT_EQ(loop.request_count(), 11u);
}

TEST_F(HubClient, RedirectToAnotherProtocolIsNotFollowed) {
  LoopbackHub hub;
  use_base(hub.base());
  hub.on("GET", "/api/hub/update", test::redirect_to("ftp://127.0.0.1/x"));
  Result<Response> r = send(update_request());
  ASSERT_FALSE(r.ok());
  // Only the error's prefix is fixed, so the URL part is left unchecked.
  EXPECT_EQ(r.error().rfind("error following redirect for url (", 0), 0u) << r.error();
}

// A redirect to another origin is still followed, but without the bearer header, both for the 307
// of the download and the 303 of the logout, while the home server saw the token. Two targets
// times two requests make the four requests counted at the end.
TEST_F(HubClient, TokenStaysWithItsOrigin) {
  LoopbackHub home, other;
  use_base(home.base());
  other.on("GET", "/elsewhere", test::answer(200, "[]"));

  // Another port on the same host is another origin; so is another host name.
  for (const std::string& target :
       {other.base() + "/elsewhere",
        "http://localhost:" + std::to_string(other.port()) + "/elsewhere"}) {
    home.on("GET", "/api/hub/download", test::redirect_to(target, 307));
    home.on("POST", "/api/hub/logout", test::redirect_to(target, 303));
    for (const Request& request : {download_request("secret", "s"), logout_request("secret")}) {
      Result<Response> r = send(request);
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->body, "[]");
      const ReceivedRequest arrived = other.requests().back();
      EXPECT_EQ(arrived.header("authorization"), std::nullopt) << target;
      EXPECT_EQ(arrived.header("accept"), "*/*");
    }
    EXPECT_EQ(home.requests().back().header("authorization"), "Bearer secret");
  }
  EXPECT_EQ(other.request_count(), 4u);
}

TEST_F(HubClient, StatusesAndBodiesComeBackAsSent) {
  LoopbackHub hub;
  use_base(hub.base());
  // A 3 MiB body whose bytes run through every value, NUL included, so any text handling or
  // truncation would show.
  std::string big(3 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  // Unusual statuses such as 599 and an empty 204 come back unchanged.
  for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{
           {204, ""}, {401, "no"}, {418, "{}"}, {599, "x"}, {200, big}}) {
    hub.on("GET", "/api/hub/update", test::answer(status, body));
    Result<Response> r = send(update_request());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, status);
    // Compared with == so that a failure does not print 3 MiB.
    EXPECT_TRUE(r->body == body) << status;
  }
}

TEST_F(HubClient, BrokenAnswers) {
  // Broken before the head arrived: nothing was answered.
  for (const char* reply : {"", "garbage\r\n\r\n"}) {
    // An empty reply and a reply that is not HTTP both fail before a status line, so the error is
    // a sending error.
    test::RawHub server({reply});
    use_base(server.base());
    Result<Response> r = send(update_request());
    ASSERT_FALSE(r.ok()) << reply;
    EXPECT_EQ(r.error(),
              "error sending request for url (" + server.base() + "/api/hub/update?platform=mac)");
  }

  // Broken after the head: the status holds, the body is never used.
  struct Case {
    const char* reply;
    std::uint16_t status;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"partial\":", 200},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", 200},
      {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\n\r\n{\"error\":\"x\"}", 500},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\n{", 404},
  };
  // A short Content-Length body or an unfinished chunk keeps its status with body_complete false;
  // a success then fails to decode, and an error status falls back to the status text instead of
  // the partial JSON.
  for (const Case& c : cases) {
    test::RawHub server({c.reply});
    use_base(server.base());
    Result<Response> r = send(update_request());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, c.status);
    EXPECT_FALSE(r->body_complete);
    if (is_success(*r)) {
      EXPECT_EQ(decode_response(*r, decode_update_info).error(), "error decoding response body");
    } else {
      EXPECT_EQ(response_error_text(*r), "Request failed (" + std::to_string(c.status) + " " +
                                             std::string(reason_phrase(c.status)) + ")");
    }
  }

  // The update check's 404 means "no update" whatever became of its body.
  test::RawHub server({cases[3].reply});
  use_base(server.base());
  // check_for_update reads the 404 from cases[3] as no update, even with its body cut short.
  Result<std::optional<UpdateInfo>> update = check_for_update(link_);
  ASSERT_TRUE(update.ok()) << update.error();
  EXPECT_FALSE(update->has_value());
}

TEST_F(HubClient, StallTimeOutCountsOnlySilence) {
  using namespace std::chrono_literals;
  test::RawHub hub;
  use_base(hub.base());
  // One second keeps the test short and is still far above the 100 ms gaps of the trickle.
  link_.stall_timeout = 1s;

  // A trickle that lasts well beyond the time-out, but is never silent for as long.
  const std::string trickle(25, 'x');
  hub.on("/api/hub/update", {"HTTP/1.1 200 OK\r\nContent-Length: 25\r\n\r\n", trickle, 100ms});
  Result<Response> r = send(update_request());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->body_complete);
  EXPECT_EQ(r->body, trickle);

  // Silence after the head: the body breaks off, the status holds.
  hub.on("/api/hub/catalog", {"HTTP/1.1 200 OK\r\nContent-Length: 25\r\n\r\n", "xx"});
  // The 1 s lower bound shows the client waited out the silence; the 5 s upper bound shows it gave
  // up then rather than on some longer limit.
  const auto start = std::chrono::steady_clock::now();
  r = send(catalog_request("tok"));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(r->body_complete);
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 5s);

  // Silence from the start: nothing was answered.
  r = send(download_request("tok", "s"));
  // With no head at all the stall is a sending error, unlike the body cut above.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "error sending request for url (" + hub.base() +
                           "/api/hub/download?slug=s&platform=mac&channel=stable)");
}

// Keeps a download's body as a test would look at it.
class RecordingSink final : public BodySink {
 public:
  // Called again when a download starts over; it clears the body and counts calls, so begins above
  // 1 means the client restarted instead of resuming.
  Status begin(std::optional<std::uint64_t> length) override {
    ++begins;
    this->length = length;
    body.clear();
    return {};
  }
  Status append(std::string_view bytes) override {
    body.append(bytes);
    return {};
  }
  int begins = 0;
  std::optional<std::uint64_t> length;
  std::string body;
};

// Each case scripts the replies to successive connections and checks completion, how often the
// sink began, and the Range header of every request.
TEST_F(HubClient, BrokenDownloadsResumeWithRanges) {
  std::string whole;
  for (int i = 0; i < 1000; ++i) whole += static_cast<char>('a' + i % 26);
  // full(n) announces all 1000 bytes but sends only the first n, so the connection ends mid-body;
  // ranges controls Accept-Ranges, without which the client does not resume.
  const auto full = [&](std::size_t sent, bool ranges = true) {
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n") +
           (ranges ? "Accept-Ranges: bytes\r\n" : "") + "\r\n" + whole.substr(0, sent);
  };
  // part answers 206 with a Content-Length of 1000 - from, so part(400, ..., 100) promises 600
  // bytes and delivers 100.
  const auto part = [&](std::size_t from, const std::string& range, std::size_t sent) {
    return "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(1000 - from) +
           "\r\nContent-Range: " + range + "\r\n\r\n" + whole.substr(from, sent);
  };
  struct Case {
    const char* what;
    std::vector<std::string> replies;
    bool complete;
    int begins;
    // E.g. the first case: 400 bytes, then bytes=400- delivers 100, then bytes=500- delivers the
    // last 500, giving one begin and three requests.
    std::vector<const char*> ranges;  // the Range header of each request, "" for none
  } cases[] = {
      {"resumed twice",
       {full(400), part(400, "bytes 400-999/1000", 100), part(500, "bytes 500-999/1000", 500)},
       true,
       1,
       {"", "bytes=400-", "bytes=500-"}},
      {"the server ignores Range: its whole body starts over",
       {full(400), full(1000)},
       true,
       2,
       {"", "bytes=400-"}},
      {"a wrong Content-Range starts over without Range",
       {full(400), part(400, "bytes 300-999/1000", 700), full(1000)},
       true,
       2,
       {"", "bytes=400-", ""}},
      {"a wrong total starts over",
       {full(400), part(400, "bytes 400-998/999", 599), full(1000)},
       true,
       2,
       {"", "bytes=400-", ""}},
      {"starting over happens once",
       {full(400), part(400, "bytes 0-999/1000", 1000), full(10, false)},
       false,
       2,
       {"", "bytes=400-", ""}},
      {"a refused range after starting over fails",
       {full(400), full(500), "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n"},
       false,
       2,
       {"", "bytes=400-", "bytes=500-"}},
      {"no Accept-Ranges: no resume", {full(400, false)}, false, 1, {""}},
      {"at most three resumes",
       {full(100), part(100, "bytes 100-999/1000", 100), part(200, "bytes 200-999/1000", 100),
        part(300, "bytes 300-999/1000", 100)},
       false,
       1,
       {"", "bytes=100-", "bytes=200-", "bytes=300-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RawHub server(c.replies);
    use_base(server.base());
    RecordingSink sink;
    Request request = download_request("tok", "s");
    request.body_sink = &sink;
    Result<Response> r = send(request);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body_complete, c.complete);
    // One begin means every piece went into one body; two means the sink was reset once when the
    // download started over.
    EXPECT_EQ(sink.begins, c.begins);
    if (c.complete) {
      EXPECT_EQ(sink.body, whole);
    }
    const std::vector<std::string> heads = server.heads();
    ASSERT_EQ(heads.size(), c.ranges.size());
    for (std::size_t i = 0; i < heads.size(); ++i) {
      // Every attempt, resumed or not, carries the token.
      EXPECT_NE(heads[i].find("Authorization: Bearer tok\r\n"), std::string::npos) << i;
      const std::string range = c.ranges[i];
      EXPECT_EQ(heads[i].find("Range: ") != std::string::npos, !range.empty()) << i;
      if (!range.empty()) {
        EXPECT_NE(heads[i].find("Range: " + range + "\r\n"), std::string::npos) << i;
      }
    }
  }
}

// `length` bytes made on the fly, announced with Content-Length or sent in chunks; without a
// length, chunks follow one another until the client hangs up.
Answer streamed(int status, std::optional<std::size_t> length, bool chunked) {
  // One 64 KiB block of spaces serves every piece. With a length, each piece is cut to what
  // remains after offset, so 1 MiB + 1 ends with a one-byte piece; without one the block repeats
  // without end.
  static const std::string block(64 << 10, ' ');
  Answer answer;
  answer.status = status;
  // Chunked answers give the stream no length, so the body goes out in chunks; otherwise the
  // length is announced.
  answer.stream = test::Stream{[length](std::uint64_t offset) {
                                 const std::string_view piece = block;
                                 return length ? piece.substr(0, *length - offset) : piece;
                               },
                               chunked ? std::nullopt : length};
  return answer;
}

// With a 1 MiB limit, exactly 1 MiB fits. One byte more fails a success status with the limit
// error, while an error status is kept with body_complete false.
TEST_F(HubClient, BodiesStopAtTheirLimit) {
  struct Case {
    int status;
    std::optional<std::size_t> length;  // nullopt: endless
    bool chunked;
    bool fits;
  } cases[] = {
      {200, 1 << 20, false, true},
      {200, 1 << 20, true, true},
      {200, (1 << 20) + 1, false, false},
      {200, (1 << 20) + 1, true, false},
      {200, std::nullopt, true, false},
      {203, std::nullopt, true, false},
      // Any other status keeps its meaning; only its body is given up.
      {500, std::nullopt, true, false},
      {404, (1 << 20) + 1, false, false},
  };
  for (const Case& c : cases) {
    LoopbackHub server;
    server.on("GET", "/api/hub/update", streamed(c.status, c.length, c.chunked));
    use_base(server.base());
    Request request = update_request();
    request.body_limit = 1 << 20;
    Result<Response> r = send(request);
    SCOPED_TRACE(testing::Message()
                 << c.status << " " << c.length.value_or(0) << " chunked " << c.chunked);
    if (c.fits) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->body.size(), *c.length);
    } else if (is_success(Response{static_cast<std::uint16_t>(c.status), {}})) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "response body larger than 1 MiB for url (" + server.base() +
                               "/api/hub/update?platform=mac)");
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->status, c.status);
      EXPECT_FALSE(r->body_complete);
      EXPECT_EQ(response_error_text(*r), "Request failed (" + std::to_string(c.status) + " " +
                                             std::string(reason_phrase(c.status)) + ")");
    }
  }
}

// Record endpoints share kRecordBodyLimit, 64 MiB by the error text.
TEST_F(HubClient, EveryEndpointHasABodyLimit) {
  // A JSON answer one byte beyond its limit, arriving in chunks, is read no further.
  LoopbackHub endless;
  endless.on("GET", "/api/hub/catalog", streamed(200, kRecordBodyLimit + 1, true));
  use_base(endless.base());
  Result<CatalogResp> catalog = fetch_record(link_, catalog_request("tok"), decode_catalog_resp);
  EXPECT_EQ(catalog.error(), "response body larger than 64 MiB for url (" + endless.base() +
                                 "/api/hub/catalog?platform=mac)");

  // An announced length beyond the limit fails before a byte is kept. Downloads have none:
  // a large one waits on disk, not in memory.
  EXPECT_EQ(download_request("t", "s").body_limit, std::numeric_limits<std::size_t>::max());
  for (const Request& request : {login_request("a", "b"), catalog_request("t"), update_request()}) {
    // Content-Length announces far more than 64 MiB while only "{" follows, so the failure proves
    // the announced length alone was judged.
    test::RawHub server({"HTTP/1.1 200 OK\r\nContent-Length: 4611686018427387904\r\n\r\n{"});
    use_base(server.base());
    Result<Response> r = send(request);
    ASSERT_FALSE(r.ok()) << request.path;
    // rfind(..., 0) == 0 checks a prefix, since the rest of the URL differs per request.
    EXPECT_EQ(r.error().rfind("response body larger than 64 MiB for url (" + server.base() +
                                  "/api/hub/" + request.path,
                              0),
              0u)
        << r.error();
  }
}

// The sign-in carries the password, so it goes nowhere but where it was sent.
TEST_F(HubClient, SignInFollowsRedirectsOnlyWithinItsOrigin) {
  LoopbackHub home, other;
  use_base(home.base());
  other.on("POST", "/api/hub/login", test::answer(200, "{}"));
  const std::string port = std::to_string(home.port());
  struct Case {
    std::string location;
    int status;
  } leaving[] = {
      {other.base() + "/api/hub/login", 307},
      {other.base() + "/api/hub/login", 308},
      {other.base() + "/api/hub/login", 302},
      {other.base() + "/api/hub/login", 303},
      {"http://localhost:" + port + "/api/hub/login", 307},
      {"https://127.0.0.1:" + port + "/api/hub/login", 307},
      {"//localhost:" + port + "/x", 307},
      {"http://127.0.0.1:" + std::to_string(other.port()) + "/api/hub/login", 301},
  };
  for (const Case& c : leaving) {
    home.on("POST", "/api/hub/login", test::redirect_to(c.location, c.status));
    Result<Response> r = send(login_request("ann@example.com", "secret"));
    ASSERT_FALSE(r.ok()) << c.location;
    EXPECT_EQ(r.error(), "error following redirect for url (" + home.base() + "/api/hub/login)");
  }
  // curl follows the first Location that is not empty, so that is the one judged.
  Answer two = test::redirect_to("", 307);
  // The first Location is empty, so the second one, pointing to another origin, is the one
  // refused.
  two.headers.emplace_back("Location", other.base() + "/api/hub/login");
  two.headers.emplace_back("Location", "/api/hub/login2");
  home.on("POST", "/api/hub/login", two);
  Result<Response> r = send(login_request("ann@example.com", "secret"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "error following redirect for url (" + home.base() + "/api/hub/login)");

  EXPECT_EQ(other.request_count(), 0u);
  // Eight refused locations plus the two-Location answer, one request each at home.
  EXPECT_EQ(home.request_count(), std::size(leaving) + 1);

  // Within the origin, however the location spells it, the request goes on with its body.
  for (const std::string& location :
       {std::string("/api/hub/login2"), home.base() + "/api/hub/login2",
        "HTTP://127.0.0.1:" + port + "/api/hub/login2"}) {
    // Relative, absolute and upper-case-scheme locations are all the same origin; the 307 keeps
    // method and body, as the password in the recorded body shows.
    home.on("POST", "/api/hub/login", test::redirect_to(location, 307));
    home.on("POST", "/api/hub/login2", test::answer(200, "signed in"));
    Result<Response> r = send(login_request("ann@example.com", "secret"));
    ASSERT_TRUE(r.ok()) << location << ": " << r.error();
    EXPECT_EQ(r->body, "signed in");
    EXPECT_NE(home.requests().back().body.find("\"password\":\"secret\""), std::string::npos);
  }
}

TEST_F(HubClient, ProxiesComeFromTheEnvironmentOnly) {
  LoopbackHub proxy;
  proxy.on("GET", "http://hub.invalid/api/hub/update", test::answer(200, "via proxy"));
  // Either spelling of HTTP_PROXY and ALL_PROXY sends the request through the proxy, which sees
  // the absolute URL as its path; the .invalid host never resolves, so only the proxy can answer.
  for (const char* variable : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    link_ = hub_link(Environment(
        Variables{{"TARNWICK_HUB_API_BASE", "http://hub.invalid"}, {variable, proxy.base()}}));
    Result<Response> r = send(update_request());
    ASSERT_TRUE(r.ok()) << variable << ": " << r.error();
    EXPECT_EQ(r->body, "via proxy");
  }
  EXPECT_EQ(proxy.request_count(), 4u);

  // NO_PROXY sends a listed host past a proxy that is not even there.
  LoopbackHub hub;
  hub.on("GET", "/api/hub/update", test::answer(200, "direct"));
  LoopbackHub dead;
  dead.stop();
  const Variables via{{"TARNWICK_HUB_API_BASE", hub.base()}, {"HTTP_PROXY", dead.base()}};
  for (const char* variable : {"NO_PROXY", "no_proxy"}) {
    Variables bypass = via;
    bypass.emplace(variable, "127.0.0.1");
    link_ = hub_link(Environment(bypass));
    Result<Response> r = send(update_request());
    ASSERT_TRUE(r.ok()) << variable << ": " << r.error();
    EXPECT_EQ(r->body, "direct");
  }
  // Without NO_PROXY the same request goes to the dead proxy and fails.
  link_ = hub_link(Environment(via));
  Result<Response> r = send(update_request());
  EXPECT_FALSE(r.ok());
}

TEST_F(HubClient, RefusesACertificateOutsideTheBuiltInRoots) {
  test::TempDir dir;
  const std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
  const std::string make =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " 2>/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  httplib::SSLServer server(cert.c_str(), key.c_str());
  ASSERT_TRUE(server.is_valid());
  server.Get("/api/hub/update", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();

  const std::string base = "https://127.0.0.1:" + std::to_string(port);
  use_base(base);
  Result<Response> r = send(update_request());
  // Stopped and joined before asserting, so a failed assertion cannot leave the thread joinable.
  server.stop();
  thread.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "error sending request for url (" + base + "/api/hub/update?platform=mac)");
}

// Every built-in root must load: one bad certificate would make curl refuse all of them.
TEST(RootCertificates, AllParse) {
  // Counts the certificates OpenSSL parses from the bundle.
  const std::string_view pem = root_certificates_pem();
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  std::size_t parsed = 0;
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    X509_free(certificate);
    ++parsed;
  }
  // Counts BEGIN markers; equal counts mean no certificate failed to parse, and more than 100
  // guards against an almost empty bundle.
  std::size_t begins = 0;
  for (std::size_t at = 0; (at = pem.find("-----BEGIN CERTIFICATE-----", at)) != pem.npos; ++at) {
    ++begins;
  }
  EXPECT_GT(parsed, 100u);
  EXPECT_EQ(parsed, begins);
}

// The error member is used only when the whole body is a JSON object with a string error, even on
// 200 and even when empty; any other body gives "Request failed (status reason)", with "<unknown
// status code>" for codes that have no reason.
TEST(ResponseErrorText, BodyErrorOrStatus) {
  struct Case {
    std::uint16_t status;
    std::string body;
    const char* text;
  } cases[] = {
      {401, R"({"error":"Invalid email or password."})", "Invalid email or password."},
      {200, R"({"error":"even on 200"})", "even on 200"},
      {500, R"( {"code":1,"error":"Ünïcode \"quoted\""} )", "Ünïcode \"quoted\""},
      {400, R"({"error":""})", ""},
      {400, "{\"error\":\"caf\xE9\"}", "caf\xEF\xBF\xBD"},
      {400, R"({"error":5})", "Request failed (400 Bad Request)"},
      {400, R"({"error":null})", "Request failed (400 Bad Request)"},
      {400, R"({"error":{"message":"x"}})", "Request failed (400 Bad Request)"},
      {403, R"(["error"])", "Request failed (403 Forbidden)"},
      {404, "", "Request failed (404 Not Found)"},
      {500, "<html>oops</html>", "Request failed (500 Internal Server Error)"},
      {502, R"({"error":"x"} trailing)", "Request failed (502 Bad Gateway)"},
      {304, "", "Request failed (304 Not Modified)"},
      {302, "", "Request failed (302 Found)"},
      {418, "", "Request failed (418 I'm a teapot)"},
      {599, "", "Request failed (599 <unknown status code>)"},
      {425, "", "Request failed (425 Too Early)"},
      {511, "", "Request failed (511 Network Authentication Required)"},
      {299, "", "Request failed (299 <unknown status code>)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(response_error_text(Response{c.status, c.body}), c.text) << c.status << c.body;
  }
}

// Status is judged before decoding: any 2xx, even 201 with non-JSON, goes to the decoder and fails
// there, while 404 and 500 give the status text or the body's error.
TEST(FetchRecord, JudgesStatusThenDecodes) {
  LoopbackHub hub;
  const HubLink link = test::link_to(hub.base());
  struct Case {
    int status;
    const char* body;
    const char* error;  // nullptr: decodes
  } cases[] = {
      {200, R"({"version":"1","notes":"","download_url":"d","sha256":"s","published_at":"p"})",
       nullptr},
      {200, R"({"version":"1","notes":"","download_url":"d","sha256":"s"})",
       "error decoding response body"},
      {200, "", "error decoding response body"},
      {201, "not json", "error decoding response body"},
      {404, "", "Request failed (404 Not Found)"},
      {500, R"({"error":"Down for maintenance"})", "Down for maintenance"},
  };
  for (const Case& c : cases) {
    hub.on("GET", "/api/hub/update", test::answer(c.status, c.body));
    Result<UpdateInfo> r = fetch_record<UpdateInfo>(link, update_request(), decode_update_info);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.body;
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->download_url, "d");
    }
  }
}

}  // namespace
}  // namespace veld
