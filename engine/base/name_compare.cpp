#include "engine/base/name_compare.h"

#include <algorithm>

#include "platform/os/locale.h"

namespace qvn {

namespace {

// Nearly every name is ASCII, whose case folding is its lower case: such
// names are folded here, without the locale services' full folding.
bool IsAscii(std::string_view Text) {
  return std::all_of(Text.begin(), Text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char AsciiFolded(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }

}  // namespace

bool QVNSameName(std::string_view Left, std::string_view Right) {
  if (Left == Right) return true;
  if (IsAscii(Left) && IsAscii(Right))
    return Left.size() == Right.size() &&
           std::equal(Left.begin(), Left.end(), Right.begin(),
                      [](char A, char B) { return AsciiFolded(A) == AsciiFolded(B); });
  return QVNNameKey(Left) == QVNNameKey(Right);
}

std::string QVNNameKey(std::string_view Name) {
  if (!IsAscii(Name)) return platform::Utf8FoldCase(Name);
  std::string key(Name);
  for (char& c : key) c = AsciiFolded(c);
  return key;
}

}  // namespace qvn
