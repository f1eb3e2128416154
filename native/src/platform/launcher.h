// Starting the program that hands an address to the user's browser.
#pragma once

#include <spawn.h>

#include <chrono>
#include <optional>
#include <string>

#include "base/result.h"

namespace veld {

// The program that opens an address in the user's default browser.
const char* default_launcher();

// What each platform supplies to the one POSIX launcher below: the environment the program
// inherits, and a signal's name without "SIG" ("KILL"; empty when it has none).
char** process_environment();
std::string signal_name(int sig);

// Makes the spawn hand the program no descriptor but the standard three, whatever else the
// process has open (its connections to the Hub among them): a browser started this way would
// otherwise hold them as long as it runs. Returns 0 or an errno value.
int inherit_only_standard_streams(posix_spawn_file_actions_t& actions,
                                  posix_spawnattr_t& attributes);

// Runs program with argument as its only argument and its standard streams on the null
// device, and waits for it to exit, but no longer than wait: a program still running then
// counts as launched and is reaped in the background when it ends. Yields nothing when it
// exited successfully or still runs, else the platform's description of how it ended
// ("exit status: 3", "signal: 9 (SIGKILL)"). Fails with the system's error text when it
// cannot be started or waited for.
Result<std::optional<std::string>> run_launcher(const std::string& program,
                                                const std::string& argument,
                                                std::chrono::milliseconds wait);

}  // namespace veld
