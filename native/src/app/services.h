// What commands need from the world outside the core, handed to each command by the
// dispatcher.
#pragma once

#include <string>

#include "app/executor.h"
#include "hub/client.h"
#include "install/folders.h"
#include "platform/secret_store.h"

namespace veld {

// What commands need from the world outside the core. The program makes it once at start,
// from its environment; tests make their own.
struct Services {
  Executor& executor;
  SecretStore& secrets;
  std::string launcher;  // the program open_url runs
  HubLink hub;
  Folders folders;
};

}  // namespace veld
