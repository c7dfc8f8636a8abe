#pragma once

#include <string>
#include <string_view>

namespace libtrq::text {

/// `text` with every byte that is not part of a well-formed UTF-8 sequence, and every NUL,
/// written as \xNN; everything else is kept as given. Error messages that quote what a caller
/// passed use it, so that they stay valid UTF-8 text that is not cut short at a NUL.
std::string escapeInvalidUtf8(std::string_view text);

/// Appends `byte` as the four characters \xNN (lower-case hex digits).
void appendHexEscape(std::string& out, unsigned char byte);

}  // namespace libtrq::text
