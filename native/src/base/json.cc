#include "base/json.h"

#include <nlohmann/json.hpp>

namespace veld::json {
namespace {

constexpr std::size_t kMaxDepth = 256;

// Builds the part of a Value tree that a shape asks for from the SAX events of nlohmann's parser.
class TreeBuilder {
 public:
  using Json = nlohmann::json;

  explicit TreeBuilder(const Shape& shape) : root_shape_(&shape) {}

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
    if (!next_shape()) return true;  // not even the source text is copied
    Value v;
    v.kind = Value::Kind::floating;
    v.text = source;
    return add(std::move(v));
  }
  bool string(std::string& s) {
    if (!next_shape()) return true;
    Value v;
    v.kind = Value::Kind::string;
    v.text = std::move(s);
    return add(std::move(v));
  }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Value::Kind::object); }
  bool key(std::string& k) {
    const Frame& frame = open_.back();
    member_shape_ = nullptr;
    if (!frame.kept) return true;
    if (frame.shape->kind == Shape::Kind::whole) {
      member_shape_ = &kWholeShape;
    } else {
      for (const auto& [name, shape] : frame.shape->members) {
        if (name == k) {
          member_shape_ = shape;
          break;
        }
      }
    }
    if (member_shape_) pending_key_ = std::move(k);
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
  struct Frame {
    Value* value;        // the open container in the tree, or nullptr when it is dropped
    const Shape* shape;  // its shape
    bool kept;           // its contents are kept (else it stays empty)
  };

  // The shape of the value that comes next, or nullptr when that value is dropped.
  const Shape* next_shape() const {
    if (open_.empty()) return root_shape_;
    const Frame& frame = open_.back();
    if (!frame.kept) return nullptr;
    if (frame.value->kind == Value::Kind::object) return member_shape_;
    return frame.shape->kind == Shape::Kind::whole ? &kWholeShape : frame.shape->items;
  }

  // Places v into the open container (or at the root); returns where it now lives.
  Value* place(Value v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value* parent = open_.back().value;
    if (parent->kind == Value::Kind::array) {
      parent->items.push_back(std::move(v));
      return &parent->items.back();
    }
    parent->members.push_back(Member{std::move(pending_key_), std::move(v)});
    return &parent->members.back().value;
  }

  // A complete item of an array whose shape takes items one by one leaves the tree here.
  bool hand_over() {
    if (open_.empty()) return true;
    const Frame& frame = open_.back();
    if (frame.value->kind != Value::Kind::array || !frame.shape->each) return true;
    Value item = std::move(frame.value->items.back());
    frame.value->items.pop_back();
    if (Status s = frame.shape->each(std::move(item)); !s) {
      error_ = s.error();
      return false;
    }
    return true;
  }

  bool add(Value v) {
    if (!next_shape()) return true;
    place(std::move(v));
    return hand_over();
  }

  bool open(Value::Kind kind) {
    if (open_.size() >= kMaxDepth) {
      error_ = "JSON nested too deeply";
      return false;
    }
    const Shape* shape = next_shape();
    if (!shape) {
      open_.push_back(Frame{nullptr, nullptr, false});
      return true;
    }
    Value v;
    v.kind = kind;
    const bool kept = shape->kind == Shape::Kind::whole ||
                      (shape->kind == Shape::Kind::object && kind == Value::Kind::object) ||
                      (shape->kind == Shape::Kind::array && kind == Value::Kind::array);
    open_.push_back(Frame{place(std::move(v)), shape, kept});
    return true;
  }

  bool close() {
    const bool placed = open_.back().value != nullptr;
    open_.pop_back();
    return !placed || hand_over();
  }

  const Shape* root_shape_;
  Value root_;
  std::vector<Frame> open_;              // only the innermost open container ever grows
  const Shape* member_shape_ = nullptr;  // the shape of the member whose key came last
  std::string pending_key_;
  std::string error_;
};

}  // namespace

const Shape kWholeShape{};
const Shape kScalarShape = [] {
  Shape s;
  s.kind = Shape::Kind::scalar;
  return s;
}();

const Value* Value::find(std::string_view key) const {
  for (const Member& m : members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

Result<Value> parse(std::string_view text, const Shape& shape) {
  TreeBuilder builder(shape);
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
      return "string " + nlohmann::json(value.text)
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case Value::Kind::array:
      return "sequence";
    case Value::Kind::object:
      return "map";
  }
  return "value";
}

}  // namespace veld::json
