#include "engine/storage/file/lock_type.h"

#include <array>

namespace qvn {
namespace {

// Rows: the type held by another session; columns: the type requested.
// The table in lock_type.h, kept in the same order.
constexpr std::array<std::array<bool, QVNLockTypeCount>, QVNLockTypeCount> KCompatible = {{
    //  IS     S      SIRW   XIRW   RW     U      X
    {true, true, true, true, true, true, false},        // ltIS
    {true, true, true, true, false, true, false},       // ltS
    {true, true, true, false, true, true, false},       // ltSIRW
    {true, true, false, false, false, true, false},     // ltXIRW
    {true, false, true, false, false, true, false},     // ltRW
    {true, true, true, true, true, true, false},        // ltU
    {false, false, false, false, false, false, false},  // ltX
}};

}  // namespace

bool QVNLocksCompatible(TQVNLockType Held, TQVNLockType Requested) { return KCompatible[Held][Requested]; }

bool QVNLockAtLeastAsStrong(TQVNLockType A, TQVNLockType B) {
  for (int32_t t = 0; t < QVNLockTypeCount; ++t) {
    const auto other = static_cast<TQVNLockType>(t);
    if (QVNLocksCompatible(A, other) && !QVNLocksCompatible(B, other)) return false;
  }
  return true;
}

}  // namespace qvn
