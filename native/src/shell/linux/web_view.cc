// The web view: its own ephemeral context, the page served from the embedded assets under
// the custom scheme, the navigation policy and the bridge's wiring.
#include <string>
#include <string_view>
#include <utility>

#include "shell/bridge.h"
#include "shell/linux/automation.h"
#include "shell/linux/parts.h"
#include "shell/page.h"

static_assert(WEBKIT_CHECK_VERSION(2, 40, 0), "the bridge needs script message replies (2.40)");

namespace veld {
namespace {

void respond(WebKitURISchemeRequest* request, PageResponse page) {
  auto* owned = new std::string(std::move(page.body));
  const Handle<GBytes, g_bytes_unref> bytes(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
      owned));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(owned->size())));
  webkit_uri_scheme_response_set_status(response.get(), page.status, page.reason.c_str());
  webkit_uri_scheme_response_set_content_type(response.get(), page.content_type.c_str());
  // Also as a header, so that the page's own requests see the type too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", page.content_type.c_str());
  if (!page.csp.empty())
    soup_message_headers_append(headers, "Content-Security-Policy", page.csp.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer app_config) {
  respond(request, serve_page(*static_cast<const AppConfig*>(app_config),
                              webkit_uri_scheme_request_get_uri(request)));
}

// The page never leaves its origin: the bridge must not end up in front of another page.
// Outside addresses are opened with open_url instead.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_page_uri(uri))
    return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A bridge message's text, refused when it is not a string or is surely above the bound.
// Converting the text costs time in proportion to its length, so the length is judged first.
Result<std::string> message_text(JSCValue* message) {
  if (!jsc_value_is_string(message)) return std::string();  // not a call: the parser says so
  GObjectPtr<JSCValue> length(jsc_value_object_get_property(message, "length"));
  if (jsc_value_is_number(length.get()) &&
      surely_too_large(static_cast<std::size_t>(jsc_value_to_double(length.get())))) {
    return fail(std::string(kCallTooLargeText));
  }
  const Handle<GBytes, g_bytes_unref> bytes(jsc_value_to_string_as_bytes(message));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return std::string(data ? data : "", size);
}

// WebKitGTK does not say which frame posted a message. The page's content security policy
// forbids frames, so the sender is the main frame, and its origin is the view's page's.
MessageSender sender_of(const Bridge& bridge) {
  const char* uri = bridge.view ? webkit_web_view_get_uri(bridge.view) : nullptr;
  return {true, uri ? origin_of(uri) : std::string()};
}

template <const char* channel>
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  // Nothing may unwind into WebKit; an unanswered reply resolves the call with nothing.
  try {
    const Bridge& bridge = *static_cast<Bridge*>(data);
    ReplyFn send = reply_channel(bridge.gate, reply);
    Result<std::string> text = message_text(message);
    if (!text) return (send({false, text.error()}), TRUE);
    receive_message(bridge.receiver, channel, sender_of(bridge), *text, std::move(send));
  } catch (...) {
  }
  return TRUE;
}

}  // namespace

Result<WebView> make_web_view(const AppConfig& config, Bridge& bridge,
                              const Environment& environment) {
  WebView out;
  // Ephemeral: the page keeps nothing, so the engine writes no caches or storage to disk.
  out.context.reset(webkit_web_context_new_ephemeral());
  webkit_web_context_register_uri_scheme(out.context.get(), kPageScheme, serve,
                                         const_cast<AppConfig*>(&config), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(out.context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);

  out.content.reset(webkit_user_content_manager_new());
  const std::string only_our_page = std::string(kPageOrigin) + "/*";
  const char* allowed[] = {only_our_page.c_str(), nullptr};
  const Handle<WebKitUserScript, webkit_user_script_unref> script(
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr));
  webkit_user_content_manager_add_script(out.content.get(), script.get());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          out.content.get(), kBridgeChannel, nullptr) ||
      !webkit_user_content_manager_register_script_message_handler_with_reply(
          out.content.get(), kDialogChannel, nullptr)) {
    return fail("cannot register the script bridge");
  }
  g_signal_connect(out.content.get(),
                   (std::string("script-message-with-reply-received::") + kBridgeChannel).c_str(),
                   G_CALLBACK(on_message<kBridgeChannel>), &bridge);
  g_signal_connect(out.content.get(),
                   (std::string("script-message-with-reply-received::") + kDialogChannel).c_str(),
                   G_CALLBACK(on_message<kDialogChannel>), &bridge);

  out.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", out.context.get(),
                                          "user-content-manager", out.content.get(),
                                          "is-controlled-by-automation",
                                          automation_requested(environment), nullptr));
  g_signal_connect(out.view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  bridge.view = out.view;
  // One flat page needs no GPU compositing; without it the engine loads no GL stack, about a
  // third less memory for the window, and draws the page the same.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(out.view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  allow_automation(out.context.get(), out.view, environment);
  return out;
}

void disconnect_bridge(WebView& web_view, Bridge& bridge) {
  if (web_view.content) g_signal_handlers_disconnect_by_data(web_view.content.get(), &bridge);
}

}  // namespace veld
