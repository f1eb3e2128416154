#include "shell/bridge.h"

#include <nlohmann/json.hpp>

namespace veld {

// The script keeps its own reference to the channel, so the page cannot swap it out, and
// freezes the object so nothing can be added to it. It refuses an oversized call itself, so
// that such a message never crosses to the core (a JavaScript string's length in UTF-16 units
// never exceeds its length in UTF-8 bytes); the core checks again for messages posted around
// it. The reply text arrives either as the promise's value or as the message of its rejection:
// a shell may hand it back either way, whichever needs no engine object of its own. The dialog
// group travels the same way on a channel of its own, so that a dialog can never be mistaken
// for a command.
const char kBridgeScript[] = R"JS((function () {
  'use strict';
  var channel = window.webkit.messageHandlers.veld;
  var post = channel.postMessage.bind(channel);
  var dialogChannel = window.webkit.messageHandlers.veldDialog;
  var postDialog = dialogChannel.postMessage.bind(dialogChannel);
  var tooLarge = 'Command call too large: more than 1048576 bytes';
  function settle(text) {
    var reply;
    try {
      reply = JSON.parse(text);
    } catch (e) {
      throw String(text);
    }
    if (reply === null || typeof reply !== 'object') throw String(text);
    if (Object.prototype.hasOwnProperty.call(reply, 'error')) throw reply.error;
    return reply.value === undefined ? null : reply.value;
  }
  function invoke(name, args) {
    var message;
    try {
      message = JSON.stringify({ name: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    if (message.length > 1048576) return Promise.reject(tooLarge);
    return post(message).then(settle, function (e) {
      return settle(e && e.message);
    });
  }
  // Settles once the user has dismissed the dialog.
  function message(text, options) {
    var o = options !== null && typeof options === 'object' ? options : {};
    var posted;
    try {
      posted = JSON.stringify({
        text: String(text),
        title: o.title === undefined ? '' : String(o.title),
        kind: o.kind === undefined ? '' : String(o.kind)
      });
    } catch (e) {
      return Promise.reject(String(e));
    }
    if (posted.length > 1048576) return Promise.reject(tooLarge);
    return postDialog(posted).then(settle, function (e) {
      return settle(e && e.message);
    });
  }
  Object.defineProperty(window, 'veldHub', {
    value: Object.freeze({
      core: Object.freeze({ invoke: invoke }),
      dialog: Object.freeze({ message: message })
    }),
    enumerable: true
  });
})();)JS";

static_assert(kMaxCallBytes == 1048576,
              "the bridge script and kCallTooLargeText spell the bound out");
const std::string_view kCallTooLargeText = "Command call too large: more than 1048576 bytes";

Result<Call> parse_call(std::string_view message) {
  if (message.size() > kMaxCallBytes) return fail(std::string(kCallTooLargeText));
  Result<json::Value> call = json::parse(message);
  if (!call || !call->is_object()) return fail("invalid command call");
  const json::Value* name = call->find("name");
  const json::Value* args = call->find("args");
  if (!name || name->kind != json::Value::Kind::string || !args)
    return fail("invalid command call");
  return Call{name->text, *args};
}

Result<MessageDialog> parse_dialog(std::string_view message) {
  if (message.size() > kMaxCallBytes) return fail(std::string(kCallTooLargeText));
  Result<json::Value> parsed = json::parse(message);
  if (!parsed || !parsed->is_object()) return fail("invalid dialog message");
  const auto text_of = [&](const char* key, bool required) -> const std::string* {
    static const std::string none;
    const json::Value* value = parsed->find(key);
    if (!value) return required ? nullptr : &none;
    return value->kind == json::Value::Kind::string ? &value->text : nullptr;
  };
  const std::string* text = text_of("text", true);
  const std::string* title = text_of("title", false);
  const std::string* kind = text_of("kind", false);
  if (!text || !title || !kind) return fail("invalid dialog message");
  return MessageDialog{*text, *title, *kind == "error"};
}

std::string reply_envelope(const Reply& reply) {
  if (reply.ok)
    return "{\"value\":" + (reply.payload.empty() ? std::string("null") : reply.payload) + "}";
  // Error texts may carry bytes from the outside world; never let them break the reply.
  return nlohmann::json{{"error", reply.payload}}.dump(-1, ' ', false,
                                                       nlohmann::json::error_handler_t::replace);
}

}  // namespace veld
