// The builder's parts that are the same on every platform; each platform's shell file
// defines build().
#include "shell/shell.h"

#include <memory>
#include <utility>

namespace veld {

ShellBuilder::ShellBuilder() : executor_(std::make_unique<TaskThreads>()) {}
ShellBuilder::~ShellBuilder() = default;

Executor& ShellBuilder::executor() {
  return *executor_;
}

ShellBuilder& ShellBuilder::environment(Environment environment) {
  environment_ = std::move(environment);
  return *this;
}

ShellBuilder& ShellBuilder::command_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

}  // namespace veld
