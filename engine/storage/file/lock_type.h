#pragma once
// The kinds of table lock and how they relate.
//
// A lock of type R can be granted while another session holds type H only
// when the compatibility table says so (it is symmetric):
//
//   held \ requested  IS  S  SIRW  XIRW  RW  U  X
//   ltIS               1  1   1     1    1   1  0
//   ltS                1  1   1     1    0   1  0
//   ltSIRW             1  1   1     0    1   1  0
//   ltXIRW             1  1   0     0    0   1  0
//   ltRW               1  0   1     0    0   1  0
//   ltU                1  1   1     1    1   1  0
//   ltX                0  0   0     0    0   0  0
//
// Their roles: every cursor with the table open holds ltIS; each read of a
// multi-user table takes ltS; editing a record takes ltSIRW (ltXIRW inside a
// transaction) with a record lock, posting ltRW (ltXIRW inside a
// transaction); at commit every table held with ltXIRW also gets ltRW; ltU
// only books record locks; ltX is the exclusive table lock.

#include <cstdint>

namespace qvn {

enum TQVNLockType : uint8_t { ltIS, ltS, ltSIRW, ltXIRW, ltRW, ltU, ltX };

inline constexpr int32_t QVNLockTypeCount = 7;

// Whether Requested can be granted while another session holds Held.
bool QVNLocksCompatible(TQVNLockType Held, TQVNLockType Requested);

// A is at least as strong as B when every type compatible with A is also
// compatible with B: whoever holds A keeps out at least whom B keeps out.
bool QVNLockAtLeastAsStrong(TQVNLockType A, TQVNLockType B);

}  // namespace qvn
