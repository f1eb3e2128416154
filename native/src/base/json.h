// A strict JSON reader that keeps what the usual DOMs throw away: repeated member names
// and the exact kind of every number. Record decoding needs both to refuse what it must.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace veld::json {

struct Member;

struct Value {
  enum class Kind { null, boolean, negative, unsigned_integer, floating, string, array, object };

  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t negative = 0;
  std::uint64_t unsigned_integer = 0;
  std::string text;  // a string's value, or a floating-point number's source text
  std::vector<Value> items;
  std::vector<Member> members;  // document order, repeated names kept

  bool is_object() const { return kind == Kind::object; }
  // The first member with this name, or nullptr.
  const Value* find(std::string_view key) const;
};

struct Member {
  std::string key;
  Value value;
};

// What a parse keeps of a document. Whatever a shape leaves out is still read to its end
// (syntax, depth) but never stored, so a member that a record ignores costs no memory however
// large it is. A container where the shape expects a scalar or the other kind of container is
// kept empty: its kind alone decides how it is judged.
struct Shape {
  enum class Kind { whole, scalar, object, array };

  Kind kind = Kind::whole;
  // object: the members kept (all of them when a name repeats), each with its value's shape.
  std::vector<std::pair<std::string_view, const Shape*>> members;
  // array: the shape of every item.
  const Shape* items = nullptr;
  // array, optional: takes each item as soon as it is complete, so that the items are never
  // all held at once; the array itself stays, empty. A failure ends the parse with its text.
  std::function<Status(Value&&)> each;

  static Shape object(std::vector<std::pair<std::string_view, const Shape*>> members) {
    Shape s;
    s.kind = Kind::object;
    s.members = std::move(members);
    return s;
  }
  static Shape array(const Shape& items, std::function<Status(Value&&)> each = {}) {
    Shape s;
    s.kind = Kind::array;
    s.items = &items;
    s.each = std::move(each);
    return s;
  }
};

// Everything, and any scalar with containers kept empty.
extern const Shape kWholeShape;
extern const Shape kScalarShape;

// Parses exactly one JSON value with nothing but whitespace around it, keeping what the shape
// asks for. Nesting deeper than 256 levels is refused so that no input can exhaust the stack.
Result<Value> parse(std::string_view text, const Shape& shape = kWholeShape);

// How a value reads in a type error: "null", "integer `5`", "string \"x\"", "map", ...
std::string describe(const Value& value);

}  // namespace veld::json
