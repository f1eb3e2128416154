// The process environment, read once when a program starts and handed on as a value: nothing
// below the program's main reads a variable itself, so that tests pass theirs instead of
// changing the process's.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace veld {

class Environment {
 public:
  Environment() = default;  // no variable set
  explicit Environment(std::map<std::string, std::string, std::less<>> variables)
      : variables_(std::move(variables)) {}

  // Every variable of this process as it is now; the one place that reads the environment.
  static Environment of_process();

  // The variable's value (possibly empty), or nothing when it is not set.
  std::optional<std::string> get(std::string_view name) const;
  // The value when set and not empty.
  std::optional<std::string> non_empty(std::string_view name) const;

 private:
  std::map<std::string, std::string, std::less<>> variables_;
};

}  // namespace veld
