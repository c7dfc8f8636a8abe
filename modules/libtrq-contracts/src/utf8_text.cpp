/*
 * Makes arbitrary bytes printable as UTF-8: escapeInvalidUtf8 copies each well-formed sequence,
 * found by sequenceLength, and writes every other byte as \xNN through appendHexEscape.
 */
#include "libtrq/text/utf8_text.hpp"

#include <cstddef>

namespace libtrq::text {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `text` (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0 when there is none.
std::size_t sequenceLength(std::string_view text) {
  // Callers pass non-empty text, since byte(0) is read without a size check.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead < 0x80) {
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The narrowed second-byte ranges after leads E0, ED, F0 and F4 reject overlong forms,
    // surrogates and code points past U+10FFFF. C0, C1 and leads from F5 up fail as lead bytes.
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid, so a trailing "\xC3" is escaped.
  if (text.size() < length || byte(1) < low || byte(1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) {
      return 0;
    }
  }
  return length;
}

}  // namespace

void appendHexEscape(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  // Lowercase digits with the high nibble first: 0xFF appends "\xff".
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

std::string escapeInvalidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    // NUL is valid UTF-8 but is escaped anyway, so the result never holds a NUL byte.
    const std::size_t length = text.front() == '\0' ? 0 : sequenceLength(text);
    if (length == 0) {
      // Only the first byte of a bad sequence is escaped, and the bytes after it are examined
      // anew: "a\xFFb" becomes "a\xffb".
      appendHexEscape(out, static_cast<unsigned char>(text.front()));
      text.remove_prefix(1);
    } else {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return out;
}

}  // namespace libtrq::text
