// A strict JSON reader that keeps what the usual DOMs throw away: repeated member names
// and the exact kind of every number. Record decoding needs both to refuse what it must.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

// Parses exactly one JSON value with nothing but whitespace around it.
// Nesting deeper than 256 levels is refused so that no input can exhaust the stack.
Result<Value> parse(std::string_view text);

// How a value reads in a type error: "null", "integer `5`", "string \"x\"", "map", ...
std::string describe(const Value& value);

}  // namespace veld::json
