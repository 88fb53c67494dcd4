/*
 * Converts between UTF-8 and UTF-16, and cuts text to a size limit without splitting a character.
 * Conversion decodes one code point at a time and re-encodes it, replacing malformed input with
 * U+FFFD. The prefix functions return views into the caller's text, so that text must outlive the
 * views.
 */
#include "platform/data/unicode_text.h"

#include <cstdint>

namespace qvn::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one character at `pos`, advancing it; invalid input gives U+FFFD
// and consumes one byte.
char32_t DecodeUtf8(std::string_view text, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int length = 0;
  char32_t code = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code = lead & 0x07;
  } else {
    ++pos;
    return kReplacement;
  }
  // A sequence cut short by the end of the text gives U+FFFD for its lead byte only. Its remaining
  // bytes then decode one by one as invalid leads.
  if (pos + length > text.size()) {
    ++pos;
    return kReplacement;
  }
  for (int i = 1; i < length; ++i) {
    const uint8_t next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    code = (code << 6) | (next & 0x3F);
  }
  // Rejects overlong forms, values above U+10FFFF and surrogate halves. For example, C0 80 decodes
  // to 0, which is below the two-byte minimum of 0x80, so it yields U+FFFD, and the stray 80 then
  // yields another.
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += length;
  return code;
}

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view Text) {
  std::u16string out;
  // No decoded character produces more UTF-16 units than the bytes it consumed (four bytes make at
  // most a pair), so this reserve is always enough.
  out.reserve(Text.size());
  size_t pos = 0;
  while (pos < Text.size()) {
    const char32_t code = DecodeUtf8(Text, pos);
    // For U+1F600, subtracting 0x10000 gives 0xF600. Its top ten bits, 0x3D, give D83D, and its
    // low ten bits, 0x200, give DE00.
    if (code >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    char32_t code = Text[i];
    // Only a high surrogate directly followed by a low one forms a pair. Any other surrogate unit
    // becomes U+FFFD.
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (Text[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = kReplacement;
    }
    AppendUtf8(out, code);
  }
  return out;
}

std::string_view Utf8Prefix(std::string_view Text, size_t MaxBytes) {
  if (Text.size() <= MaxBytes) return Text;
  // Text[end] is the first byte left out. For "aé" (61 C3 A9) cut at 2, Text[2] is A9, so end
  // steps back to the lead C3 at 1 and only "a" is kept.
  size_t end = MaxBytes;
  // Step back over continuation bytes to the start of the cut character.
  while (end > 0 && (static_cast<uint8_t>(Text[end]) & 0xC0) == 0x80) --end;
  return Text.substr(0, end);
}

std::u16string_view Utf16Prefix(std::u16string_view Text, size_t MaxUnits) {
  if (Text.size() <= MaxUnits) return Text;
  size_t end = MaxUnits;
  // A high surrogate at the cut would lose its partner, so it is dropped too. Cutting D83D DE00 at
  // 1 gives an empty view.
  if (end > 0 && Text[end - 1] >= 0xD800 && Text[end - 1] <= 0xDBFF) --end;
  return Text.substr(0, end);
}

}  // namespace qvn::platform
