// Decoding of a command's argument object by key, with the shell's argument error texts.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "hub/records.h"

namespace veld {

class Args {
 public:
  // object must outlive the Args.
  Args(std::string_view command, const json::Value& object) : command_(command), object_(object) {}

  Result<std::string> text(std::string_view key) const;
  Result<Plugin> plugin(std::string_view key) const;

 private:
  // The value under key, or the missing-key error.
  Result<const json::Value*> find(std::string_view key) const;
  Error invalid(std::string_view key, std::string_view description) const;

  std::string_view command_;
  const json::Value& object_;
};

}  // namespace veld
