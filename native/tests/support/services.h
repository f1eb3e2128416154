// What a command needs, for the suites that call commands against a loopback Hub.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "app/services.h"
#include "install/folders.h"
#include "loopback_hub.h"

namespace veld::test {

// With the Hub at hub_base and the folders under home.
inline Services services(Executor& executor, SecretStore& secrets, std::string launcher,
                         std::string hub_base, const std::filesystem::path& home) {
  return {executor, secrets, std::move(launcher), link_to(std::move(hub_base)), folders_in(home)};
}

}  // namespace veld::test
