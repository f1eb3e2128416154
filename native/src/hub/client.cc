#include "hub/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <optional>

#include "base/handle.h"
#include "base/shutdown.h"
#include "base/utf8.h"
#include "hub/refused_tokens.h"
#include "hub/root_certificates.h"
#include "platform/memory.h"
#include "platform/socket.h"

namespace veld {
namespace {

// A dead server must not hold a command forever, yet a slow link must still get through.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kMaxRedirects = 10;
// A Content-Length above this is not trusted for reserving memory up front.
constexpr curl_off_t kMaxReserve = curl_off_t{4} << 30;
// Larger reads mean fewer system calls and callbacks on big downloads; one buffer per handle.
constexpr long kReceiveBuffer = 512 * 1024;

using EasyHandle = Handle<CURL, curl_easy_cleanup>;
using MultiHandle = Handle<CURLM, curl_multi_cleanup>;
using UrlHandle = Handle<CURLU, curl_url_cleanup>;
using HeaderList = Handle<curl_slist, curl_slist_free_all>;
using CurlText = Handle<char, curl_free>;

bool global_init() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '*' || c == '-' || c == '.' || c == '_';
    if (plain) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// A header value may hold visible characters, spaces, tabs and non-ASCII bytes; anything
// else (CR and LF above all) could smuggle another header into the request.
bool is_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// The conventional variables, the lower-case spelling first.
std::optional<std::string> either(const Environment& environment, std::string_view lower,
                                  std::string_view upper) {
  if (std::optional<std::string> v = environment.non_empty(lower)) return v;
  return environment.non_empty(upper);
}

// A download's progress across the requests it may take (see Request::body_sink).
struct Download {
  std::uint64_t kept = 0;              // bytes of the body handed to the sink so far
  std::optional<std::uint64_t> total;  // the whole body's length, when known
  std::uint16_t status = 0;            // the status of the answer whose body is kept
  bool resumable = false;              // that answer offered "Accept-Ranges: bytes"
  bool started_over = false;           // the body has been started over once already
};

// "bytes first-last/complete", complete possibly "*". False when it is not of that form.
bool parse_content_range(std::string_view value, std::uint64_t& first, std::uint64_t& last,
                         std::optional<std::uint64_t>& complete) {
  const auto number = [&value](std::uint64_t& into) {
    std::size_t i = 0;
    into = 0;
    while (i < value.size() && value[i] >= '0' && value[i] <= '9' && i < 19) {
      into = into * 10 + static_cast<std::uint64_t>(value[i] - '0');
      ++i;
    }
    value.remove_prefix(i);
    return i > 0;
  };
  if (!value.starts_with("bytes ")) return false;
  value.remove_prefix(6);
  if (!number(first) || !value.starts_with('-')) return false;
  value.remove_prefix(1);
  if (!number(last) || !value.starts_with('/') || last < first) return false;
  value.remove_prefix(1);
  if (value == "*") {
    complete.reset();
    return true;
  }
  std::uint64_t n = 0;
  if (!number(n) || !value.empty() || last >= n) return false;
  complete = n;
  return true;
}

// What the transfer learnt while it ran; filled from curl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  std::string body;
  Download* download = nullptr;     // set when the body goes to the request's sink
  std::uint64_t range_from = 0;     // a resume: the Range request's first byte
  bool ranged = false;              // this transfer asked for a range
  bool to_sink = false;             // this answer's body goes to the sink
  bool range_refused = false;       // the answer to a Range request did not fit
  std::optional<Error> sink_error;  // the sink refused the body
  bool accept_ranges = false;       // the head being read offers byte ranges
  std::string content_range;        // the head's Content-Range, trimmed
  bool reserved = false;
  std::optional<std::uint64_t> length;  // the Content-Length, once the body begins
  const Request* request = nullptr;     // its body limit and progress callback
  bool over_limit = false;              // the body was cut off at the limit
  long status = 0;
  bool location = false;
  bool final_head = false;  // the head of the response that will be returned has arrived
  std::string origin;       // when set, redirects may lead only here ("scheme://host:port")
  std::string target;       // the Location of the answer being read, when origin is set
  bool redirect_refused = false;
};

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string part_of(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return "";
  return CurlText(text).get();
}

// "scheme://host:port", the port filled in when the URL leaves it to the scheme.
std::string origin_of(CURLU* url) {
  std::string host = part_of(url, CURLUPART_HOST);
  for (char& c : host) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return part_of(url, CURLUPART_SCHEME) + "://" + host + ":" +
         part_of(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

// Whether the redirect being read leads back to the transfer's origin. The Location is
// resolved against the URL that answered, with the leniency curl itself applies to it; one
// that cannot be resolved counts as leaving.
bool redirect_stays(const Transfer& t) {
  char* answered = nullptr;
  if (curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &answered) != CURLE_OK || !answered) {
    return false;
  }
  UrlHandle target(curl_url());
  if (!target || curl_url_set(target.get(), CURLUPART_URL, answered, 0) != CURLUE_OK ||
      curl_url_set(target.get(), CURLUPART_URL, t.target.c_str(),
                   CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return false;
  }
  return origin_of(target.get()) == t.origin;
}

std::string_view trimmed(std::string_view value) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  return value;
}

// The answer a download's body continues from, judged at its head. A plain request's success
// answer starts the body; a Range request must get 206 with the range asked for, or (once) a
// 200 with the whole body, which starts it over. False ends the transfer.
bool judge_download_head(Transfer& t) {
  Download& d = *t.download;
  const bool success = t.status >= 200 && t.status <= 299;
  if (!t.ranged) {
    t.to_sink = success;
    return true;
  }
  if (t.status == 206) {
    std::uint64_t first = 0, last = 0;
    std::optional<std::uint64_t> complete;
    curl_off_t length = -1;
    if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) {
      length = -1;
    }
    const bool fits = parse_content_range(t.content_range, first, last, complete) &&
                      first == t.range_from &&
                      (!d.total || (complete == d.total && last + 1 == *d.total)) &&
                      (length < 0 || static_cast<std::uint64_t>(length) == last - first + 1);
    if (fits) {
      t.to_sink = true;
      return true;
    }
  } else if (t.status == 200 && !d.started_over) {
    d.started_over = true;
    t.ranged = false;
    t.to_sink = true;
    return true;
  }
  t.range_refused = true;
  return false;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t.status = 0;
    t.location = false;
    t.target.clear();
    t.final_head = false;
    t.accept_ranges = false;
    t.content_range.clear();
    const std::size_t space = line.find(' ');
    for (std::size_t i = space + 1; space != std::string_view::npos && i < line.size() &&
                                    i <= space + 3 && line[i] >= '0' && line[i] <= '9';
         ++i) {
      t.status = t.status * 10 + (line[i] - '0');
    }
  } else if (line.size() > 9 && (line[0] == 'L' || line[0] == 'l') &&
             curl_strnequal(line.data(), "location:", 9)) {
    t.location = true;
    // curl goes where the first Location that is not empty points.
    if (!t.origin.empty() && t.target.empty()) t.target = trimmed(line.substr(9));
  } else if (t.download && line.size() > 14 && curl_strnequal(line.data(), "accept-ranges:", 14)) {
    t.accept_ranges = trimmed(line.substr(14)) == "bytes";
  } else if (t.download && line.size() > 14 && curl_strnequal(line.data(), "content-range:", 14)) {
    t.content_range = trimmed(line.substr(14));
  } else if (line == "\r\n" || line == "\n") {
    const bool redirect = t.location && is_followed_redirect(t.status);
    t.final_head = t.status >= 200 && !redirect;
    if (t.final_head && t.download && !judge_download_head(t)) return 0;
    // Refused before curl follows it, so nothing is sent to the other origin.
    if (redirect && !t.target.empty() && !redirect_stays(t)) {
      t.redirect_refused = true;
      return 0;
    }
  }
  return size * count;
}

// A download's body bytes, handed to the sink; the first of a plain answer begin the body.
size_t to_sink(Transfer& t, std::string_view bytes) {
  Download& d = *t.download;
  BodySink& sink = *t.request->body_sink;
  if (!t.reserved) {
    t.reserved = true;
    if (!t.ranged) {
      curl_off_t length = -1;
      if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) {
        length = -1;
      }
      d.kept = 0;
      d.status = static_cast<std::uint16_t>(t.status);
      d.resumable = t.accept_ranges;
      d.total = length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt;
      if (d.total && *d.total > t.request->body_limit) {
        t.over_limit = true;
        return 0;
      }
      if (Status s = sink.begin(d.total); !s) {
        t.sink_error = std::move(s).take_error();
        return 0;
      }
    }
  }
  if (bytes.size() > t.request->body_limit - d.kept) {
    t.over_limit = true;
    return 0;
  }
  if (!bytes.empty()) {
    if (Status s = sink.append(bytes); !s) {
      t.sink_error = std::move(s).take_error();
      return 0;
    }
  }
  d.kept += bytes.size();
  if (t.request->on_progress) t.request->on_progress(d.kept, d.total);
  return bytes.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t.to_sink) return to_sink(t, std::string_view(data, n));
  // No exception may cross back into curl: a failed allocation ends the transfer instead.
  try {
    if (!t.reserved) {
      t.reserved = true;
      curl_off_t length = -1;
      if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
          length >= 0) {
        t.length = static_cast<std::uint64_t>(length);
      }
      if (length > 0) {
        // A body announced beyond the limit is refused before any of it is kept.
        if (static_cast<std::uint64_t>(length) > t.request->body_limit) {
          t.over_limit = true;
          return 0;
        }
        if (length <= kMaxReserve) {
          t.body.reserve(static_cast<std::size_t>(length));
          advise_large_buffer(t.body.data(), t.body.capacity());
        }
      }
    }
    if (n > t.request->body_limit - t.body.size()) {
      t.over_limit = true;
      return 0;
    }
    t.body.append(data, n);
    if (t.request->on_progress) t.request->on_progress(t.body.size(), t.length);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return n;
}

std::string url_of(CURLU* url) {
  char* text = nullptr;
  if (curl_url_get(url, CURLUPART_URL, &text, 0) != CURLUE_OK) return "";
  return CurlText(text).get();
}

// True when text begins with "scheme:", i.e. could be an absolute URL at all.
bool has_scheme(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(text[0])) return false;
  for (char c : text.substr(1, colon - 1)) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Every byte received so far, heads included; any change means something arrived.
curl_off_t bytes_received(CURL* easy) {
  long head = 0;
  curl_off_t body = 0;
  if (curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &head) != CURLE_OK) head = 0;
  if (curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &body) != CURLE_OK) body = 0;
  return head + body;
}

// Drives an attached transfer to its end. curl's own low-speed limit averages over its window,
// so a trickle would be cut off; here the stall clock restarts with every byte instead. A quit
// wakes the wait at once and ends the transfer, and so does a cancel of this one request.
CURLcode drive(CURLM* multi, CURL* easy, CancelFlag* cancel, std::chrono::milliseconds stall) {
  // A wake-up that fails is caught at the latest when the poll's own time-out ends it.
  const ShutdownWatch watch([multi] { (void)curl_multi_wakeup(multi); });
  std::optional<CancelFlag::Watch> cancel_watch;
  if (cancel) cancel_watch.emplace(*cancel, [multi] { (void)curl_multi_wakeup(multi); });
  const auto given_up = [cancel] {
    return shutdown_requested() || (cancel && cancel->cancelled());
  };
  if (given_up()) return CURLE_ABORTED_BY_CALLBACK;  // before connecting at all
  using Clock = std::chrono::steady_clock;
  Clock::time_point last_byte = Clock::now();
  curl_off_t received = 0;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) return CURLE_FAILED_INIT;
    if (running == 0) break;
    if (given_up()) return CURLE_ABORTED_BY_CALLBACK;
    const Clock::time_point now = Clock::now();
    if (const curl_off_t total = bytes_received(easy); total != received) {
      received = total;
      last_byte = now;
    } else if (now - last_byte >= stall) {
      return CURLE_OPERATION_TIMEDOUT;
    }
    // curl shortens the wait to its own next time-out; activity and wake-ups end it early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(last_byte + stall - now);
    const int wait_ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
        left.count(), 1, std::numeric_limits<int>::max()));
    if (curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr) != CURLM_OK) return CURLE_FAILED_INIT;
  }
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) return message->data.result;
  }
  return CURLE_FAILED_INIT;
}

CURLcode perform(CURL* easy, CancelFlag* cancel, std::chrono::milliseconds stall) {
  MultiHandle multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  const CURLcode done = drive(multi.get(), easy, cancel, stall);
  (void)curl_multi_remove_handle(multi.get(), easy);  // the result is known; the multi goes next
  return done;
}

Error with_url(std::string_view kind, std::string_view url) {
  return fail(std::string(kind) + " for url (" + std::string(url) + ")");
}

// A request as it goes out: everything about it that can be checked before it is sent.
struct Outgoing {
  UrlHandle url;
  std::string scheme;
  std::string full;  // the URL as error texts show it
  HeaderList headers;
};

// Builds the URL and the header lines; a resumed download asks for the rest of its body.
Result<Outgoing> build(const HubLink& link, const Request& request,
                       std::optional<std::uint64_t> range_from) {
  std::string text = api_url(link, request.path);
  for (std::size_t i = 0; i < request.query.size(); ++i) {
    text += i == 0 ? '?' : '&';
    text += form_encode(request.query[i].first) + "=" + form_encode(request.query[i].second);
  }

  Outgoing out;
  out.url.reset(curl_url());
  if (!out.url) return fail("builder error");
  const CURLUcode parsed =
      curl_url_set(out.url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (parsed == CURLUE_NO_HOST && has_scheme(text)) return with_url("builder error", text);
  if (parsed != CURLUE_OK) return fail("builder error");
  if (request.bearer && !is_header_value(*request.bearer)) return fail("builder error");
  out.scheme = part_of(out.url.get(), CURLUPART_SCHEME);
  if ((out.scheme != "http" && out.scheme != "https") ||
      part_of(out.url.get(), CURLUPART_HOST).empty()) {
    return with_url("builder error", text);  // never sent, so shown as built
  }
  out.full = url_of(out.url.get());

  // Only what is asked for goes out: no User-Agent, no Accept-Encoding, no Expect, and no
  // content type on a POST without a body.
  const auto add_header = [&out](const std::string& line) {
    curl_slist* grown = curl_slist_append(out.headers.get(), line.c_str());
    if (grown) {
      (void)out.headers.release();
      out.headers.reset(grown);
    }
    return grown != nullptr;
  };
  bool listed = add_header("Accept: */*") && add_header("Expect:");
  if (request.bearer) listed = listed && add_header("Authorization: Bearer " + *request.bearer);
  if (range_from)
    listed = listed && add_header("Range: bytes=" + std::to_string(*range_from) + "-");
  if (request.json_body) {
    listed = listed && add_header("Content-Type: application/json");
  } else if (request.method == Method::post) {
    listed = listed && add_header("Content-Type:");
  }
  if (!listed) return with_url("error sending request", out.full);
  return out;
}

// The connections' sockets, close-on-exec so that no program started meanwhile (the URL
// launcher, the web view's helpers) holds a connection to the Hub.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  const int fd = open_socket_close_on_exec(address->family, address->socktype, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// Tells curl everything about one transfer; the first option it refuses ends the list.
CURLcode configure(CURL* h, const HubLink& link, const Request& request, const Outgoing& out,
                   Transfer& transfer) {
  // The roots live as long as the program, so curl may use them where they are.
  const std::string_view roots = root_certificates_pem();
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
  const std::string& proxy = out.scheme == "https" ? link.https_proxy : link.http_proxy;

  CURLcode set = CURLE_OK;
  const auto option = [&set, h](CURLoption o, auto value) {
    if (set == CURLE_OK) set = curl_easy_setopt(h, o, value);
  };
  option(CURLOPT_CURLU, out.url.get());
  option(CURLOPT_NOSIGNAL, 1L);
  option(CURLOPT_PROTOCOLS_STR, "http,https");
  option(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  option(CURLOPT_FOLLOWLOCATION, 1L);
  option(CURLOPT_MAXREDIRS, kMaxRedirects);
  // curl itself keeps a custom Authorization header from any other scheme, host or port
  // that a redirect leads to; it must never be told otherwise.
  option(CURLOPT_UNRESTRICTED_AUTH, 0L);
  option(CURLOPT_HTTPHEADER, out.headers.get());
  option(CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  option(CURLOPT_CAINFO_BLOB, &blob);
  // The proxy's roots serve only a proxy reached over TLS. curl copies every root it is
  // given into each connection it makes, so they are not given where they cannot be used:
  // that copy is much of the cost of a short request, and of the memory of one that waits.
  if (proxy.size() >= 8 && curl_strnequal(proxy.c_str(), "https://", 8)) {
    option(CURLOPT_PROXY_CAINFO_BLOB, &blob);
  }
  option(CURLOPT_CAINFO, static_cast<char*>(nullptr));
  option(CURLOPT_CAPATH, static_cast<char*>(nullptr));
  option(CURLOPT_PROXY_CAPATH, static_cast<char*>(nullptr));
  option(CURLOPT_SSL_VERIFYPEER, 1L);
  option(CURLOPT_SSL_VERIFYHOST, 2L);
  // Set even when empty, so that curl reads no proxy variable on its own.
  option(CURLOPT_PROXY, proxy.c_str());
  option(CURLOPT_NOPROXY, link.no_proxy.c_str());
  option(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  option(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // A transfer abandoned at quit must not wait for a name lookup still under way.
  option(CURLOPT_QUICK_EXIT, 1L);
  option(CURLOPT_HEADERFUNCTION, on_header);
  option(CURLOPT_HEADERDATA, &transfer);
  option(CURLOPT_WRITEFUNCTION, on_body);
  option(CURLOPT_WRITEDATA, &transfer);
  // Only a download is worth the large buffer; a JSON answer fits curl's own.
  if (request.body_sink || request.body_limit > kRecordBodyLimit) {
    option(CURLOPT_BUFFERSIZE, kReceiveBuffer);
  }
  option(CURLOPT_OPENSOCKETFUNCTION, open_socket);
  if (request.method == Method::post) {
    // Not copied by curl: the request outlives the transfer.
    const std::string_view body = request.json_body ? *request.json_body : std::string_view();
    option(CURLOPT_POST, 1L);
    option(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    option(CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
  } else {
    option(CURLOPT_HTTPGET, 1L);
  }
  return set;
}

// The status of the answer curl ended with, or 0 when it has none.
long response_status(CURL* h) {
  long status = 0;
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return 0;
  return status;
}

// The one translation of curl's codes for a failed transfer into the client's error texts.
Error transfer_error(CURL* h, CURLcode done, const Transfer& transfer, std::string_view last) {
  long redirects = 0;
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects) != CURLE_OK) redirects = 0;
  if (done == CURLE_TOO_MANY_REDIRECTS || transfer.redirect_refused ||
      (redirects > 0 && done == CURLE_UNSUPPORTED_PROTOCOL)) {
    return with_url("error following redirect", last);
  }
  return with_url("error sending request", last);
}

// Judges how a performed transfer ended.
Result<Response> judge(CURL* h, CURLcode done, const Request& request, const std::string& full,
                       Transfer& transfer) {
  if (done == CURLE_OK) {
    const long status = response_status(h);
    if (status < 100 || status > 999) return with_url("error sending request", full);
    return Response{static_cast<std::uint16_t>(status), std::move(transfer.body)};
  }
  char* effective = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK) effective = nullptr;
  // Empty when the transfer never started (given up before connecting).
  const std::string last = effective && *effective ? effective : full;
  if (const long status = response_status(h); transfer.final_head && status != 0) {
    if (transfer.over_limit && status >= 200 && status <= 299) {
      return with_url(
          "response body larger than " + std::to_string(request.body_limit >> 20) + " MiB", last);
    }
    return Response{static_cast<std::uint16_t>(status), {}, false};
  }
  return transfer_error(h, done, transfer, last);
}

// A transfer that ended on purpose (the application quitting) is never resumed. Anything
// else that makes a download stop for good belongs here too.
bool ended_on_purpose(CURLcode done) {
  return done == CURLE_ABORTED_BY_CALLBACK || shutdown_requested();
}

}  // namespace

namespace {

// One request, its body resumed or started over as Request::body_sink allows.
Result<Response> send_resuming(const HubLink& link, const Request& request) {
  Download download;
  int resumes = 0;
  std::optional<std::uint64_t> range_from;
  for (;;) {
    Result<Outgoing> outgoing = build(link, request, range_from);
    if (!outgoing) return std::move(outgoing).take_error();
    EasyHandle easy(curl_easy_init());
    if (!easy) return with_url("error sending request", outgoing->full);
    Transfer transfer;
    transfer.easy = easy.get();
    transfer.request = &request;
    if (request.body_sink) {
      transfer.download = &download;
      transfer.ranged = range_from.has_value();
      transfer.range_from = range_from.value_or(0);
    }
    if (request.json_body) transfer.origin = origin_of(outgoing->url.get());
    if (configure(easy.get(), link, request, *outgoing, transfer) != CURLE_OK) {
      return with_url("error sending request", outgoing->full);
    }
    const CURLcode done = perform(easy.get(), request.cancel, link.stall_timeout);
    // Told apart from a dropped connection, whatever state the transfer was left in, so that a
    // cancelled download is never resumed.
    if (done != CURLE_OK && request.cancel && request.cancel->cancelled()) {
      return fail(std::string(kRequestCancelledText));
    }
    if (!request.body_sink) return judge(easy.get(), done, request, outgoing->full, transfer);

    if (transfer.sink_error) return std::move(*transfer.sink_error);
    if (done == CURLE_OK && transfer.to_sink) {
      if (!transfer.reserved && !transfer.ranged) {  // a success without a body
        download.status = static_cast<std::uint16_t>(transfer.status);
        if (Status s = request.body_sink->begin(std::uint64_t{0}); !s) {
          return std::move(s).take_error();
        }
      }
      return Response{download.status, {}, true};
    }
    const bool begun = download.status != 0;  // a success body has begun
    if (!begun || transfer.over_limit ||
        (done == CURLE_OK && !transfer.ranged && !transfer.range_refused)) {
      return judge(easy.get(), done, request, outgoing->full, transfer);
    }
    if (ended_on_purpose(done)) return Response{download.status, {}, false};
    if (transfer.range_refused) {
      if (download.started_over) return Response{download.status, {}, false};
      download.started_over = true;
      range_from.reset();
      continue;
    }
    if (!download.resumable || resumes == kMaxResumes) return Response{download.status, {}, false};
    ++resumes;
    range_from = download.kept;
  }
}

}  // namespace

Result<Response> send(const HubLink& link, const Request& request) {
  if (!global_init()) return fail("builder error");
  Result<Response> response = send_resuming(link, request);
  // Whichever command sent it, the page can then tell that the session has ended.
  if (response && response->status == 401 && request.bearer) note_refused_token(*request.bearer);
  return response;
}

HubLink hub_link(const Environment& environment) {
  HubLink link;
  std::optional<std::string> base = environment.get("TARNWICK_HUB_API_BASE");
  link.api_base = base && is_utf8(*base) ? std::move(*base) : std::string(VELD_DEFAULT_API_BASE);
  const std::optional<std::string> all = either(environment, "all_proxy", "ALL_PROXY");
  link.http_proxy = either(environment, "http_proxy", "HTTP_PROXY").value_or(all.value_or(""));
  link.https_proxy = either(environment, "https_proxy", "HTTPS_PROXY").value_or(all.value_or(""));
  link.no_proxy = either(environment, "no_proxy", "NO_PROXY").value_or("");
  return link;
}

std::string api_url(const HubLink& link, std::string_view path) {
  std::string base = link.api_base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/api/hub/" + std::string(path);
}

std::string response_error_text(const Response& response) {
  // A body that could not be read counts as the empty text.
  static const json::Shape error_only = json::Shape::object({{"error", &json::kScalarShape}});
  Result<json::Value> document =
      json::parse(response.body_complete ? utf8_lossy(response.body) : std::string(), error_only);
  if (document && document->is_object()) {
    const json::Value* error = document->find("error");
    if (error && error->kind == json::Value::Kind::string) return error->text;
  }
  return "Request failed (" + std::to_string(response.status) + " " +
         std::string(reason_phrase(response.status)) + ")";
}

bool hub_unreachable(const Result<Response>& response) {
  return !response || (is_success(*response) && !response->body_complete);
}

}  // namespace veld
