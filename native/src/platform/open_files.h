// How many descriptors the process may hold open at once.
#pragma once

namespace veld {

// Raises the soft limit on open descriptors as far as the hard limit allows. Every command
// waiting on the network holds a few descriptors, and the usual soft limit (1024 on Linux, 256
// on macOS) would otherwise cap how many commands can wait at once.
void raise_open_file_limit() noexcept;

}  // namespace veld
