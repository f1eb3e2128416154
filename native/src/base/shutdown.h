// The application-wide quit flag: set once when the application quits.
#pragma once

namespace veld {

// Every in-flight network wait gives up promptly; later requests fail at once.
void request_shutdown() noexcept;
bool shutdown_requested() noexcept;

}  // namespace veld
