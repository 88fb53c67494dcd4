#include "engine/base/name_compare.h"

#include "platform/os/locale.h"

namespace qvn {

bool QVNSameName(std::string_view Left, std::string_view Right) {
  return Left == Right || QVNNameKey(Left) == QVNNameKey(Right);
}

std::string QVNNameKey(std::string_view Name) { return platform::Utf8FoldCase(Name); }

}  // namespace qvn
