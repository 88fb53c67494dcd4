#include "engine/base/name_compare.h"

#include <algorithm>

#include "platform/os/locale.h"

namespace qvn {

namespace {

bool IsAscii(std::string_view Text) {
  return std::all_of(Text.begin(), Text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool QVNSameName(std::string_view Left, std::string_view Right) {
  if (Left == Right) return true;
  // Two plain ASCII names fold to the same only through their capitals; a
  // name with any other letter ("K" as the Kelvin sign) needs the full fold.
  if (IsAscii(Left) && IsAscii(Right))
    return Left.size() == Right.size() &&
           std::equal(Left.begin(), Left.end(), Right.begin(),
                      [](char L, char R) { return LowerAscii(L) == LowerAscii(R); });
  return QVNNameKey(Left) == QVNNameKey(Right);
}

std::string QVNNameKey(std::string_view Name) { return platform::Utf8FoldCase(Name); }

}  // namespace qvn
