// The kinds of failure reading an archive. Each kind is one function, and each text begins
// with the words that name its kind, so no caller has to tell them apart by text.
#pragma once

#include <string_view>

#include "base/result.h"

namespace veld::zip_error {

// The archive's own structure is wrong: "invalid Zip archive: {reason}".
Error invalid(std::string_view reason);
// Well formed, but uses what this reader does not: "unsupported Zip archive: {reason}".
Error unsupported(std::string_view reason);
// Data that does not decode or check out, or a file that cannot be written:
// "i/o error: {reason}".
Error io_error(std::string_view reason);
// io_error with the system's text for errnum.
Error io_failure(int errnum);

}  // namespace veld::zip_error
