// Requests to the Hub service: base URL, request URLs, sending, and judging answers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "base/environment.h"
#include "base/result.h"
#include "hub/records.h"

namespace veld {

// How this process reaches the Hub: made once at start and handed to every request.
struct HubLink {
  std::string api_base;
  // The proxy for each scheme and the hosts that bypass it; empty for none.
  std::string http_proxy;
  std::string https_proxy;
  std::string no_proxy;
  // A request gives up when not one byte arrives for this long.
  std::chrono::milliseconds stall_timeout{60'000};
};

// api_base: TARNWICK_HUB_API_BASE when set and valid UTF-8 (even empty), else the built-in
// origin. The proxies: the conventional variables, the lower-case spelling first and only when
// not empty; all_proxy serves a scheme without its own.
HubLink hub_link(const Environment& environment);

// "{base without trailing slashes}/api/hub/{path}".
std::string api_url(const HubLink& link, std::string_view path);

enum class Method { get, post };

// The most a JSON answer may hold. Far above any real catalog (hundreds of plug-ins fill well
// under a mebibyte), and low enough that no answer can make decoding take much memory.
inline constexpr std::size_t kRecordBodyLimit = std::size_t{64} << 20;

// Where a download's body goes instead of Response::body, so that the caller can keep it
// where it likes (memory or a file) and check it as it arrives. Only a success answer's body
// goes here; any other status keeps its body in the response.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // The body begins at its first byte: at the first success answer, and again when a
  // resumed download has to start over. length is the Content-Length when the answer gives
  // one. A failure ends the request with its text.
  virtual Status begin(std::optional<std::uint64_t> length) = 0;
  // The next bytes of the body, in order. A failure ends the request with its text.
  virtual Status append(std::string_view bytes) = 0;
};

// How often a download that breaks off is resumed from where it stopped.
inline constexpr int kMaxResumes = 3;

struct Request {
  Method method = Method::get;
  std::string path;  // endpoint path: "login", "logout", "catalog", "download", "update"
  std::vector<std::pair<std::string, std::string>> query;
  std::optional<std::string> bearer;          // session token, sent as "authorization: Bearer {}"
  std::optional<std::string> json_body;       // sent with "content-type: application/json"
  std::size_t body_limit = kRecordBodyLimit;  // a longer answer body is not read (see send)
  // Called on the sending thread as the answer's body arrives: the bytes so far and the
  // Content-Length when known. Runs between reads, so it must be quick.
  std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> on_progress;
  // When set, cancelling it ends the request at once, whatever it is waiting for; send then
  // fails with kRequestCancelledText, never with a transfer error.
  CancelFlag* cancel = nullptr;
  // When set, a success body goes here (see BodySink), and a body that breaks off or stalls
  // after a head that offered "Accept-Ranges: bytes" is resumed with a Range request, up to
  // kMaxResumes times, to the same URL with the same headers; the answer must be 206 with the
  // matching Content-Range. Anything else starts the body over once (a 200 answer to the
  // Range request is taken as that new start). A body that still breaks off comes back marked
  // incomplete.
  BodySink* body_sink = nullptr;
};

inline constexpr std::string_view kRequestCancelledText = "request cancelled";

struct Response {
  std::uint16_t status = 0;
  std::string body;
  // False when the body broke off after the head had arrived: the status still counts (a 404
  // or 401 means what it means without a body), but the body must not be used.
  bool body_complete = true;
};

// Sends one request with a client of its own and reads the whole body into memory.
// Fails with the client's error text ("builder error", "error sending request for url (...)",
// "error following redirect for url (...)", "error decoding response body").
// A request gives up when not one byte arrives for the link's stall time-out, and as soon as
// the application quits; one that gives up after the head has arrived comes back with its
// body marked incomplete.
// A success body longer than the request's body_limit fails with "response body larger than
// {limit} MiB for url (...)" as soon as its length is known or it outgrows the limit; any
// other status keeps its meaning, with the body marked incomplete.
// A request with a JSON body (the sign-in, which carries the password) follows redirects only
// within the scheme, host and port it was sent to; any other fails as a redirect error.
Result<Response> send(const HubLink& link, const Request& request);

// The error text for a status the caller does not accept: the body's string member "error",
// else "Request failed ({status} {reason phrase})".
std::string response_error_text(const Response& response);

// The HTTP status registry's reason phrase, or "<unknown status code>".
std::string_view reason_phrase(std::uint16_t status);

inline bool is_success(const Response& response) {
  return response.status >= 200 && response.status <= 299;
}

// Decodes a success response's whole body as a record.
template <class T>
Result<T> decode_response(const Response& response, Result<T> (*decode)(const json::Value&)) {
  if (!response.body_complete) return fail("error decoding response body");
  Result<T> record = decode_body<T>(response.body, decode);
  if (!record) return fail("error decoding response body");
  return record;
}

// Sends, applies the success test (200..299) and decodes the body as a record.
template <class T>
Result<T> fetch_record(const HubLink& link, const Request& request,
                       Result<T> (*decode)(const json::Value&)) {
  Result<Response> response = send(link, request);
  if (!response) return std::move(response).take_error();
  if (!is_success(*response)) return fail(response_error_text(*response));
  return decode_response(*response, decode);
}

// True when no answer came: the request could not be built or sent, or a success answer broke
// off before its end. Any status, 401 and 5xx included, is an answer.
bool hub_unreachable(const Result<Response>& response);

}  // namespace veld
