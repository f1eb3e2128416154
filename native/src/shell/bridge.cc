#include "shell/bridge.h"

#include <nlohmann/json.hpp>

namespace veld {

// The script keeps its own reference to the channel, so the page cannot swap it out, and
// freezes the object so nothing can be added to it. It refuses an oversized call itself, so
// that such a message never crosses to the core (a JavaScript string's length in UTF-16 units
// never exceeds its length in UTF-8 bytes); the core checks again for messages posted around
// it. The reply text arrives either as the promise's value or as the message of its rejection:
// a shell may hand it back either way, whichever needs no engine object of its own.
const char kBridgeScript[] = R"JS((function () {
  'use strict';
  var channel = window.webkit.messageHandlers.veld;
  var post = channel.postMessage.bind(channel);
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
  Object.defineProperty(window, 'veldHub', {
    value: Object.freeze({ core: Object.freeze({ invoke: invoke }) }),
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

std::string reply_envelope(const Reply& reply) {
  if (reply.ok)
    return "{\"value\":" + (reply.payload.empty() ? std::string("null") : reply.payload) + "}";
  // Error texts may carry bytes from the outside world; never let them break the reply.
  return nlohmann::json{{"error", reply.payload}}.dump(-1, ' ', false,
                                                       nlohmann::json::error_handler_t::replace);
}

}  // namespace veld
