#include "base/utf8.h"

#include <cstdint>

namespace veld {
namespace {

// Length of the valid sequence at the start of s, or 0 when it is invalid; *prefix receives
// how many bytes form the maximal prefix of a valid sequence (at least 1), which is what one
// U+FFFD stands for.
std::size_t valid_sequence(std::string_view s, std::size_t* prefix) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(0);
  *prefix = 1;
  if (lead < 0x80) return 1;
  std::size_t length;
  std::uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= s.size()) return 0;
    const std::uint8_t b = byte(i);
    const bool fits = i == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!fits) return 0;
    *prefix = i + 1;
  }
  return length;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  std::size_t prefix;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = valid_sequence(bytes.substr(i), &prefix);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t prefix;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = valid_sequence(bytes.substr(i), &prefix);
    if (n == 0) {
      text += "\xEF\xBF\xBD";
      i += prefix;
    } else {
      text.append(bytes.substr(i, n));
      i += n;
    }
  }
  return text;
}

}  // namespace veld
