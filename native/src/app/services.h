// What commands need from the world outside the core, handed to each command by the
// dispatcher.
#pragma once

#include <string>

#include "app/executor.h"
#include "platform/secret_store.h"

namespace veld {

// What commands need from the world outside the core.
struct Services {
  Executor& executor;
  SecretStore& secrets;
  std::string launcher;  // the program open_url runs
};

}  // namespace veld
