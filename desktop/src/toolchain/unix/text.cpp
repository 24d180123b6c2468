#include "toolchain/unix/text.hpp"

#include <cstdint>

namespace halvex_lib::toolchain {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of a well-formed sequence that starts at `text[at]`, or the length of the maximal
// prefix of one (at least 1) when it is ill-formed, with `valid` telling which.
struct Sequence {
  std::size_t length;
  bool valid;
};

Sequence sequence_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  if (lead < 0x80) return {1, true};
  std::size_t need = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {1, false};
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (at + i >= text.size()) return {i, false};
    const auto byte = static_cast<std::uint8_t>(text[at + i]);
    const std::uint8_t lo = i == 1 ? low : 0x80;
    const std::uint8_t hi = i == 1 ? high : 0xBF;
    if (byte < lo || byte > hi) return {i, false};
  }
  return {need, true};
}

char32_t decode(std::string_view sequence) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(sequence[i]); };
  switch (sequence.size()) {
    case 1:
      return byte(0);
    case 2:
      return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
      return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
             (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const auto seq = sequence_at(bytes, at);
    if (!seq.valid) return false;
    at += seq.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto seq = sequence_at(bytes, at);
    if (seq.valid) {
      out.append(bytes.substr(at, seq.length));
    } else {
      out.append(kReplacement);
    }
    at += seq.length;
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view utf8) {
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    const auto seq = sequence_at(utf8, begin);
    if (!seq.valid || !is_white_space(decode(utf8.substr(begin, seq.length)))) break;
    begin += seq.length;
  }
  std::size_t end = utf8.size();
  while (end > begin) {
    // Step back to the lead byte of the last scalar.
    std::size_t lead = end - 1;
    while (lead > begin && (static_cast<std::uint8_t>(utf8[lead]) & 0xC0) == 0x80) --lead;
    const auto seq = sequence_at(utf8, lead);
    if (!seq.valid || lead + seq.length != end ||
        !is_white_space(decode(utf8.substr(lead, seq.length)))) {
      break;
    }
    end = lead;
  }
  return utf8.substr(begin, end - begin);
}

std::string_view first_scalars(std::string_view utf8, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < utf8.size(); ++n) {
    at += sequence_at(utf8, at).length;
  }
  return utf8.substr(0, at);
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace halvex_lib::toolchain
