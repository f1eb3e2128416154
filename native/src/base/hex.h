// Bytes as lower-case hexadecimal digits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veld {

inline constexpr char kHexDigits[] = "0123456789abcdef";

// Two digits a byte, high nibble first.
std::string hex_lower(const unsigned char* bytes, std::size_t size);
inline std::string hex_lower(std::string_view bytes) {
  return hex_lower(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace veld
