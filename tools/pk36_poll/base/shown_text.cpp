#include "pk36_poll/base/shown_text.h"

#include <cstddef>
#include <cstdint>

namespace pk36poll {

namespace {

constexpr unsigned char kDelete = 0x7F;
constexpr uint32_t kFirstC1 = 0x80;
constexpr uint32_t kLastC1 = 0x9F;
constexpr uint32_t kFirstSurrogate = 0xD800;
constexpr uint32_t kLastSurrogate = 0xDFFF;
constexpr uint32_t kLastCodePoint = 0x10FFFF;

// The length of the well-formed, printable UTF-8 sequence of two to four
// bytes at text[at]; 0 when there is none (an overlong form, a surrogate, a
// C1 control, a byte out of place).
std::size_t printable_sequence(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  uint32_t code = 0;
  uint32_t least = 0;  // the smallest code point of that length: shorter forms are overlong
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1Fu, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0Fu, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = code << 6 | (next & 0x3Fu);
  }
  const bool bad = code < least || code > kLastCodePoint ||
                   (code >= kFirstSurrogate && code <= kLastSurrogate) ||
                   (code >= kFirstC1 && code <= kLastC1);
  return bad ? 0 : length;
}

void append_escaped(std::string& out, unsigned char byte) {
  static const char kDigits[] = "0123456789ABCDEF";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0x0F];
}

}  // namespace

std::string shown_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte >= 0x20 && byte < kDelete) {
      out += static_cast<char>(byte);
      ++at;
    } else if (const std::size_t n = byte > kDelete ? printable_sequence(bytes, at) : 0; n > 0) {
      out.append(bytes.substr(at, n));
      at += n;
    } else {
      append_escaped(out, byte);
      ++at;
    }
  }
  return out;
}

}  // namespace pk36poll
