/*
 * Reads a command's arguments by key from its JSON object. find picks the value, text and plugin
 * check its type or decode it, and every failure goes through invalid, so the message names both
 * the key and the command.
 */
#include "app/args.h"

namespace veld {

Error Args::invalid(std::string_view key, std::string_view description) const {
  return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
              "`: " + std::string(description));
}

Result<const json::Value*> Args::find(std::string_view key) const {
  // A key given twice counts with its last value, as in any JSON object map.
  const json::Value* found = nullptr;
  // The loop does not stop at the first match, so for {"a":1,"a":2} find returns 2.
  for (const json::Member& m : object_.members) {
    if (m.key == key) found = &m.value;
  }
  if (!found) {
    return invalid(
        key, "command " + std::string(command_) + " missing required key " + std::string(key));
  }
  return found;
}

Result<std::string> Args::text(std::string_view key) const {
  Result<const json::Value*> v = find(key);
  if (!v) return std::move(v).take_error();
  if ((*v)->kind != json::Value::Kind::string) {
    return invalid(key, "invalid type: " + json::describe(**v) + ", expected a string");
  }
  return (*v)->text;
}

Result<Plugin> Args::plugin(std::string_view key) const {
  Result<const json::Value*> v = find(key);
  if (!v) return std::move(v).take_error();
  Result<Plugin> p = decode_plugin(**v);
  // The decoder's own error text becomes the description after the key and the command.
  if (!p) return invalid(key, p.error());
  return p;
}

}  // namespace veld
