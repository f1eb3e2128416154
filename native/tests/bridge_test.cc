// The shell's shared pure parts: a call's message, a reply's envelope, and page serving by URI.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/config.h"
#include "shell/bridge.h"
#include "shell/dialog_queue.h"
#include "shell/page.h"
#include "shell/receiver.h"

namespace veld {
namespace {

// A well-formed call of exactly `bytes` bytes.
std::string call_of_size(std::size_t bytes) {
  // The head and tail are fixed JSON text around a run of 'x' fill, so `bytes` must be at least
  // their combined 34 bytes (31 + 3); call_of_size(40), for example, gives six 'x' characters
  // inside "text".
  const std::string head = R"({"name":"echo","args":{"text":")", tail = R"("}})";
  return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

// The script refuses oversized calls in the page with the core's own bound and text, written
// into it as literals; they must not drift apart.
TEST(BridgeScript, RefusesWithTheCoresBoundAndText) {
  const std::string script = kBridgeScript;
  // Both checks are plain substring searches, so the script must spell the text inside single
  // quotes and the bound as "length > N)" exactly; any other spelling fails even if it means the
  // same.
  EXPECT_NE(script.find("'" + std::string(kCallTooLargeText) + "'"), std::string::npos);
  EXPECT_NE(script.find("length > " + std::to_string(kMaxCallBytes) + ")"), std::string::npos);
}

// The cases pin these rules: extra keys are ignored, an empty name and an array for args are
// accepted, a missing args or non-string name is refused, and so is any top level that is not an
// object. Exactly kMaxCallBytes still parses, while one byte more gives kCallTooLargeText.
TEST(ParseCall, TakesNameAndArgsOrRefuses) {
  struct Case {
    std::string message;
    std::string outcome;  // the name, or the error text
  } cases[] = {
      {R"({"name":"sign_in","args":{"email":"a"},"extra":1})", "sign_in"},
      {R"({"args":[],"name":""})", ""},
      {R"({"name":"x"})", "invalid command call"},
      {R"({"name":7,"args":{}})", "invalid command call"},
      {R"(["sign_in",{}])", "invalid command call"},
      {R"("sign_in")", "invalid command call"},
      {R"({"name":"x","args":{})", "invalid command call"},
      {"", "invalid command call"},
      {call_of_size(kMaxCallBytes), "echo"},
      {call_of_size(kMaxCallBytes + 1), std::string(kCallTooLargeText)},
      // Refused for its size before anything looks at its content.
      {std::string(kMaxCallBytes + 1, '['), std::string(kCallTooLargeText)},
  };
  for (const Case& c : cases) {
    Result<Call> call = parse_call(c.message);
    // One string holds either outcome, the name on success or the error text on refusal; only the
    // first 60 bytes of the message are printed, so the oversized cases stay readable.
    EXPECT_EQ(call ? call->name : call.error(), c.outcome) << c.message.substr(0, 60);
  }
  Result<Call> call = parse_call(R"({"name":"e","args":{"text":"t"}})");
  ASSERT_TRUE(call);
  // args stays a parsed JSON value, and find gives a pointer that is null when the key is absent;
  // asserting on it first keeps the next line from dereferencing null.
  ASSERT_NE(call->args.find("text"), nullptr);
  EXPECT_EQ(call->args.find("text")->text, "t");
}

// A missing title reads as empty, and only the exact text "error" marks an error dialog, so
// "ERROR" falls back to info. A null kind or non-string text is refused, and dialogs share the
// calls' size bound and its refusal text.
TEST(ParseDialog, TextTitleAndKindOrRefuses) {
  struct Case {
    std::string message;
    std::string outcome;  // "text|title|error or info", or the error text
  } cases[] = {
      {R"({"text":"Install failed: x","title":"VELD Hub","kind":"error"})",
       "Install failed: x|VELD Hub|error"},
      {R"({"text":"t"})", "t||info"},
      {R"({"text":"t","title":"","kind":"ERROR"})", "t||info"},
      {R"({"title":"x"})", "invalid dialog message"},
      {R"({"text":1})", "invalid dialog message"},
      {R"({"text":"t","kind":null})", "invalid dialog message"},
      {R"(["t"])", "invalid dialog message"},
      {std::string(kMaxCallBytes + 1, ' '), std::string(kCallTooLargeText)},
  };
  for (const Case& c : cases) {
    Result<MessageDialog> d = parse_dialog(c.message);
    // Each outcome is flattened to "text|title|kind" so one comparison covers all three fields.
    EXPECT_EQ(d ? d->text + "|" + d->title + "|" + (d->error ? "error" : "info") : d.error(),
              c.outcome)
        << c.message.substr(0, 60);
  }
}

// An ok payload is raw JSON spliced in as the value, and an empty payload becomes null. An error
// payload is encoded as a JSON string, with quotes and newlines escaped and the invalid byte 0xFF
// replaced by U+FFFD (EF BF BD).
TEST(ReplyEnvelope, ValueOrBareErrorText) {
  struct Case {
    Reply reply;
    std::string envelope;
  } cases[] = {
      {{true, R"({"a":[1,2]})"}, R"({"value":{"a":[1,2]}})"},
      {{true, ""}, R"({"value":null})"},
      {{true, "null"}, R"({"value":null})"},
      {{false, "Not signed in."}, R"({"error":"Not signed in."})"},
      {{false, "say \"no\"\n"}, R"({"error":"say \"no\"\n"})"},
      // Bytes that are not UTF-8 (from a server, say) cannot break the envelope.
      {{false, "bad \xff byte"}, "{\"error\":\"bad \xef\xbf\xbd byte\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(reply_envelope(c.reply), c.envelope) << c.reply.payload;
}

TEST(ServePage, OnlyThePagesOriginGetsAssets) {
  struct Case {
    const char* uri;
    int status;
  } cases[] = {
      {"veld://localhost/index.html", 200},    {"veld://localhost/styles.css#top", 200},
      {"veld://localhost/main.js?v=2#x", 200}, {"veld://localhost.evil/index.html", 404},
      {"veld://localhostindex.html", 404},     {"veld://other/index.html", 404},
      {"https://localhost/index.html", 404},   {"veld://localhost/./index.html", 404},
      {"veld://localhost/%69ndex.html", 404},  {"veld://localhost", 404},
  };
  for (const Case& c : cases) {
    const PageResponse page = serve_page(app_config(), c.uri);
    EXPECT_EQ(page.status, c.status) << c.uri;
    EXPECT_EQ(page.body.empty(), false) << c.uri;
  }
  const PageResponse css = serve_page(app_config(), "veld://localhost/styles.css");
  EXPECT_EQ(css.content_type, "text/css");
  EXPECT_EQ(css.csp, kContentSecurityPolicy);
  const PageResponse missing = serve_page(app_config(), "veld://localhost/missing");
  // A path with no asset gives the plain-text 404 whose reason and body are both "Not Found".
  EXPECT_EQ(missing.reason + " " + missing.content_type + " " + missing.body,
            "Not Found text/plain Not Found");
}

TEST(IsPageUri, OnlyTheOriginItself) {
  // The origin needs its trailing slash. A port, an upper-case scheme or a longer host all count
  // as other pages.
  EXPECT_TRUE(is_page_uri("veld://localhost/"));
  EXPECT_TRUE(is_page_uri("veld://localhost/index.html"));
  for (const char* uri : {"veld://localhost", "veld://localhost.evil/", "veld://localhost:80/",
                          "VELD://localhost/", "https://example.com/", "about:blank", ""}) {
    EXPECT_FALSE(is_page_uri(uri)) << uri;
  }
}

// Every message goes through one receiver: who may post, which channel, which handler.
TEST(ReceiveMessage, RefusesOtherSendersAndRoutesByChannel) {
  std::vector<std::string> handled, shown;
  std::function<void()> dismiss;
  // The handler returns false for any name other than "echo", which makes the receiver answer
  // "Command … not found"; the case-sensitive "Echo" case relies on this.
  Receiver receiver{[&](std::string_view name, json::Value, ReplyFn reply) {
                      if (name != "echo") return false;
                      handled.emplace_back(name);
                      reply({true, "1"});
                      return true;
                    },
                    [&](const MessageDialog& dialog, std::function<void()> dismissed) {
                      shown.push_back(dialog.text);
                      dismiss = std::move(dismissed);
                    }};
  // Both fields of the sender count. The cases refuse a false flag even with the page's origin, as
  // well as a true flag with another or empty origin, and a refused sender never reaches parsing
  // or a handler.
  const MessageSender page{true, kPageOrigin};
  struct Case {
    MessageSender sender;
    std::string channel, text;
    std::string outcome;  // "ok:payload", "err:text", or "" while unanswered
  } cases[] = {
      {page, kBridgeChannel, R"({"name":"echo","args":{}})", "ok:1"},
      {page, kBridgeChannel, R"({"name":"Echo","args":{}})", "err:Command Echo not found"},
      {page, kBridgeChannel, "", "err:invalid command call"},
      {{false, kPageOrigin},
       kBridgeChannel,
       R"({"name":"echo","args":{}})",
       "err:" + std::string(kNotFromPageText)},
      {{true, "veld://other"},
       kBridgeChannel,
       R"({"name":"echo","args":{}})",
       "err:" + std::string(kNotFromPageText)},
      {{true, ""}, kDialogChannel, R"({"text":"x"})", "err:" + std::string(kNotFromPageText)},
      {page, kDialogChannel, "[]", "err:invalid dialog message"},
      {page, kDialogChannel, R"({"text":"hi"})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string outcome;
    receive_message(receiver, c.channel, c.sender, c.text,
                    [&](Reply r) { outcome = (r.ok ? "ok:" : "err:") + r.payload; });
    // outcome is reset each case, so an empty value means no reply arrived yet, not a stale one.
    EXPECT_EQ(outcome, c.outcome);
  }
  EXPECT_EQ(handled, std::vector<std::string>{"echo"});
  ASSERT_EQ(shown, std::vector<std::string>{"hi"});
  // With no dialog function, a well-formed dialog from the page is answered at once with an error
  // instead of waiting.
  receiver.dialog = nullptr;
  std::string outcome;
  receive_message(receiver, kDialogChannel, page, R"({"text":"x"})",
                  [&](Reply r) { outcome = r.payload; });
  EXPECT_EQ(outcome, "no window to show a dialog on");
}

// One dialog at a time, in order; each caller hears back when its own is dismissed.
TEST(DialogQueue, ShowsOneAtATimeInOrder) {
  std::vector<std::string> shown, settled;
  std::vector<std::function<void()>> open;
  auto queue = std::make_unique<DialogQueue>(
      [&](const MessageDialog& dialog, std::function<void()> dismissed) {
        shown.push_back(dialog.text);
        open.push_back(std::move(dismissed));
      });
  for (const char* text : {"a", "b", "c"}) {
    // text is captured by value because the loop variable changes, and each pointer names a string
    // literal that outlives the queue.
    queue->push({text, "", false}, [&settled, text] { settled.emplace_back(text); });
  }
  EXPECT_EQ(shown, std::vector<std::string>{"a"});
  // Dismissing "a" settles its caller and only then shows "b", so there is never more than one
  // dialog open.
  open.back()();
  EXPECT_EQ(settled, std::vector<std::string>{"a"});
  EXPECT_EQ(shown, (std::vector<std::string>{"a", "b"}));
  open.back()();
  EXPECT_EQ(shown, (std::vector<std::string>{"a", "b", "c"}));
  // The queue may go while a dialog is still open: its caller still hears back.
  queue.reset();
  open.back()();
  EXPECT_EQ(settled, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(OriginOf, SchemeHostAndPort) {
  // The origin keeps the scheme, host and port and drops path and query. A URI with no "//"
  // authority, such as about:blank, has no origin and gives an empty string.
  EXPECT_EQ(origin_of("veld://localhost/index.html"), "veld://localhost");
  EXPECT_EQ(origin_of("http://127.0.0.1:80?x"), "http://127.0.0.1:80");
  EXPECT_EQ(origin_of("veld://localhost"), "veld://localhost");
  EXPECT_EQ(origin_of("about:blank"), "");
}

}  // namespace
}  // namespace veld
