// The parts of a central directory header that vary in length: its extra fields, and the
// name an entry is extracted under.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veld {

// The data of the first extra field with this id, or nothing when there is none. A field
// that claims more bytes than remain ends the walk.
std::optional<std::string_view> find_extra_field(std::string_view extra, std::uint16_t id);

// The name as UTF-8. A name flagged as UTF-8 (general-purpose bit 11) is taken as stored.
// An unflagged one takes the Unicode Path extra field when that field was written for this
// very name (its CRC-32 matches); otherwise it stays as stored when it is valid UTF-8, as
// many writers leave the flag clear, and is read as code page 437, the format's old
// default, when it is not.
std::string entry_name(std::string_view stored, std::uint16_t flags, std::string_view extra);

// Code page 437 to UTF-8; bytes below 0x80 are kept as they are.
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace veld
