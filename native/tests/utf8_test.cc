#include "base/utf8.h"

#include <gtest/gtest.h>

namespace veld {
namespace {

TEST(Utf8, ChecksAndReplacesMaximalInvalidSubsequences) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"", true, ""},
      {"plain é ✓ 𝄞", true, "plain é ✓ 𝄞"},
      {"a\xFF"
       "b",
       false, "a" + r + "b"},
      {"\xC0\xAF", false, r + r},                  // overlong lead
      {"\xE0\x80\xAF", false, r + r + r},          // overlong three-byte form
      {"\xED\xA0\x80", false, r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
      {"\xE2\x9C", false, r},                      // truncated at the end
      {"\xE2\x9C"
       "x",
       false, r + "x"},  // truncated before ASCII
      {"\xF0\x9D\x84"
       "\xC3\xA9",
       false, r + "é"},  // one replacement for the whole prefix
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.bytes;
  }
}

}  // namespace
}  // namespace veld
