#pragma once
// The table lock a write statement inside a user transaction tries for: the
// exclusive lock, asked for once and never waited for, held while the
// statement runs. While it is held no other session can lock a record of
// the table, so the statement locks each record it changes in this
// session's own books instead of in the shared locks file, which saves
// several byte-range lock calls and a write per record. When another session
// holds any lock on the table the attempt fails and every record is locked
// in the locks file as before. The transaction's own locks are untouched.

namespace qvn {

class TQVNLocalCursor;

class TQVNTransactionTableLock {
 public:
  explicit TQVNTransactionTableLock(TQVNLocalCursor& Cursor);
  ~TQVNTransactionTableLock();
  TQVNTransactionTableLock(const TQVNTransactionTableLock&) = delete;
  TQVNTransactionTableLock& operator=(const TQVNTransactionTableLock&) = delete;

  bool Exclusive() const { return FExclusive; }

 private:
  TQVNLocalCursor& FCursor;
  bool FExclusive = false;
};

}  // namespace qvn
