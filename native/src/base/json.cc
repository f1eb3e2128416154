#include "base/json.h"

#include <nlohmann/json.hpp>

namespace veld::json {
namespace {

constexpr std::size_t kMaxDepth = 256;

// Builds a Value tree from the SAX events of nlohmann's parser.
class TreeBuilder {
 public:
  using Json = nlohmann::json;

  bool null() { return add(Value{}); }
  bool boolean(bool b) {
    Value v;
    v.kind = Value::Kind::boolean;
    v.boolean = b;
    return add(std::move(v));
  }
  bool number_integer(Json::number_integer_t n) {
    // The parser reports only numbers written with a minus sign here.
    Value v;
    v.kind = Value::Kind::negative;
    v.negative = n;
    return add(std::move(v));
  }
  bool number_unsigned(Json::number_unsigned_t n) {
    Value v;
    v.kind = Value::Kind::unsigned_integer;
    v.unsigned_integer = n;
    return add(std::move(v));
  }
  bool number_float(Json::number_float_t, const std::string& source) {
    Value v;
    v.kind = Value::Kind::floating;
    v.text = source;
    return add(std::move(v));
  }
  bool string(std::string& s) {
    Value v;
    v.kind = Value::Kind::string;
    v.text = std::move(s);
    return add(std::move(v));
  }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Value::Kind::object); }
  bool key(std::string& k) {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::Kind::array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  Value take() { return std::move(root_); }
  std::string error() const { return error_.empty() ? "invalid JSON" : error_; }

 private:
  // Places v into the open container (or at the root); returns where it now lives.
  Value* place(Value v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value* parent = open_.back();
    if (parent->kind == Value::Kind::array) {
      parent->items.push_back(std::move(v));
      return &parent->items.back();
    }
    parent->members.push_back(Member{std::move(pending_key_), std::move(v)});
    return &parent->members.back().value;
  }
  bool add(Value v) {
    place(std::move(v));
    return true;
  }
  bool open(Value::Kind kind) {
    if (open_.size() >= kMaxDepth) {
      error_ = "JSON nested too deeply";
      return false;
    }
    Value v;
    v.kind = kind;
    open_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  Value root_;
  std::vector<Value*> open_;  // only the innermost open container ever grows
  std::string pending_key_;
  std::string error_;
};

}  // namespace

const Value* Value::find(std::string_view key) const {
  for (const Member& m : members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

Result<Value> parse(std::string_view text) {
  TreeBuilder builder;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (!ok) return fail(builder.error());
  return builder.take();
}

std::string describe(const Value& value) {
  switch (value.kind) {
    case Value::Kind::null:
      return "null";
    case Value::Kind::boolean:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case Value::Kind::negative:
      return "integer `" + std::to_string(value.negative) + "`";
    case Value::Kind::unsigned_integer:
      return "integer `" + std::to_string(value.unsigned_integer) + "`";
    case Value::Kind::floating:
      return "floating point `" + value.text + "`";
    case Value::Kind::string:
      return "string " + nlohmann::json(value.text).dump(-1, ' ', false,
                                                         nlohmann::json::error_handler_t::replace);
    case Value::Kind::array:
      return "sequence";
    case Value::Kind::object:
      return "map";
  }
  return "value";
}

}  // namespace veld::json
