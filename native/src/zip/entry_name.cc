/*
 * Turns a central directory entry's stored name bytes into UTF-8. It tries, in turn, the UTF-8
 * flag, an Info-ZIP Unicode Path extra field whose CRC-32 matches the stored bytes, the bytes
 * themselves when they are valid UTF-8, and finally a code page 437 conversion. find_extra_field
 * walks the extra-field block that unicode_path searches.
 */
#include "zip/entry_name.h"

#include <libdeflate.h>

#include "base/utf8.h"
#include "zip/format.h"

namespace veld {
namespace {

using namespace zip_format;

// The upper half of code page 437.
constexpr char16_t kCp437High[128] = {
    0x00c7, 0x00fc, 0x00e9, 0x00e2, 0x00e4, 0x00e0, 0x00e5, 0x00e7, 0x00ea, 0x00eb, 0x00e8, 0x00ef,
    0x00ee, 0x00ec, 0x00c4, 0x00c5, 0x00c9, 0x00e6, 0x00c6, 0x00f4, 0x00f6, 0x00f2, 0x00fb, 0x00f9,
    0x00ff, 0x00d6, 0x00dc, 0x00a2, 0x00a3, 0x00a5, 0x20a7, 0x0192, 0x00e1, 0x00ed, 0x00f3, 0x00fa,
    0x00f1, 0x00d1, 0x00aa, 0x00ba, 0x00bf, 0x2310, 0x00ac, 0x00bd, 0x00bc, 0x00a1, 0x00ab, 0x00bb,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255d, 0x255c, 0x255b, 0x2510, 0x2514, 0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f,
    0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256c, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256b, 0x256a, 0x2518, 0x250c, 0x2588, 0x2584, 0x258c, 0x2590, 0x2580,
    0x03b1, 0x00df, 0x0393, 0x03c0, 0x03a3, 0x03c3, 0x00b5, 0x03c4, 0x03a6, 0x0398, 0x03a9, 0x03b4,
    0x221e, 0x03c6, 0x03b5, 0x2229, 0x2261, 0x00b1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00f7, 0x2248,
    0x00b0, 0x2219, 0x00b7, 0x221a, 0x207f, 0x00b2, 0x25a0, 0x00a0,
};

// Little-endian from the first four bytes; the caller must supply at least four.
std::uint32_t le32(std::string_view b) {
  std::uint32_t v = 0;
  for (int i = 4; i-- > 0;) v = v << 8 | static_cast<std::uint8_t>(b[i]);
  return v;
}

// The Info-ZIP Unicode Path field: a version (1), the CRC-32 of the name it stands for,
// then that name in UTF-8. A field made for another name (the entry was renamed by a tool
// that did not know the field) is ignored.
std::optional<std::string_view> unicode_path(std::string_view stored, std::string_view extra) {
  const std::optional<std::string_view> field = find_extra_field(extra, kUnicodePathExtraId);
  // At least 6 bytes are required: the version byte, four CRC bytes and a name of one byte or
  // more. An empty Unicode name is therefore ignored.
  if (!field || field->size() <= 5 || (*field)[0] != 1) return std::nullopt;
  // The CRC is taken over the stored name bytes, not over the UTF-8 name.
  if (le32(field->substr(1)) != libdeflate_crc32(0, stored.data(), stored.size())) {
    return std::nullopt;
  }
  const std::string_view name = field->substr(5);
  if (!is_utf8(name)) return std::nullopt;
  return name;
}

}  // namespace

std::optional<std::string_view> find_extra_field(std::string_view extra, std::uint16_t id) {
  // Each field is a 2-byte id and a 2-byte length, both little-endian, followed by the data; a
  // remainder shorter than 4 bytes ends the walk.
  while (extra.size() >= 4) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(extra[i]); };
    const std::uint16_t field_id = byte(0) | byte(1) << 8;
    const std::size_t n = byte(2) | byte(3) << 8;
    extra.remove_prefix(4);
    // A field running past the end stops the search, even if a matching id lies further on.
    if (n > extra.size()) break;
    if (field_id == id) return extra.substr(0, n);
    extra.remove_prefix(n);
  }
  return std::nullopt;
}

std::string entry_name(std::string_view stored, std::uint16_t flags, std::string_view extra) {
  if ((flags & kUtf8NameFlag) != 0) return std::string(stored);
  if (const std::optional<std::string_view> unicode = unicode_path(stored, extra)) {
    return std::string(*unicode);
  }
  if (is_utf8(stored)) return std::string(stored);
  return cp437_to_utf8(stored);
}

std::string cp437_to_utf8(std::string_view bytes) {
  std::string text;
  // Only a size hint; three-byte sequences may make the text longer.
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b < 0x80) {
      text.push_back(c);
      continue;
    }
    const char16_t u = kCp437High[b - 0x80];
    // Each high-half value is at least 0x80. Below 0x800 it takes two UTF-8 bytes, otherwise
    // three. For example, 0x00e9 becomes 0xc3 0xa9, because 0xc0 | 0xe9 >> 6 is 0xc3 and 0x80 |
    // 0x29 is 0xa9.
    if (u < 0x800) {
      text.push_back(static_cast<char>(0xc0 | u >> 6));
    } else {
      text.push_back(static_cast<char>(0xe0 | u >> 12));
      text.push_back(static_cast<char>(0x80 | (u >> 6 & 0x3f)));
    }
    text.push_back(static_cast<char>(0x80 | (u & 0x3f)));
  }
  return text;
}

}  // namespace veld
