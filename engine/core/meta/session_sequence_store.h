#pragma once
// What the table's managers ask of the session a record operation runs in:
// the last values of sequences and auto-increment columns that this session
// handed out or inserted, kept by object id (a column's object id for its
// auto-increment counter).

#include <cstdint>

namespace qvn {

class TQVNSessionSequenceStore {
 public:
  virtual ~TQVNSessionSequenceStore() = default;
  // False when the session holds no value for the object.
  virtual bool GetSequenceValue(int32_t ObjectID, int64_t& Value) const = 0;
  // Replaces a value already held for the object.
  virtual void SetSequenceValue(int32_t ObjectID, int64_t Value) = 0;
  // A multi-user session cannot fall back on the table's shared counter.
  virtual bool IsMultiUser() const = 0;
};

}  // namespace qvn
