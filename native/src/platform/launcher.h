#pragma once

namespace veld {

// The program that opens an address in the user's default browser.
const char* default_launcher();

}  // namespace veld
