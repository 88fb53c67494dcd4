#pragma once
// Puts a statement's value into a column of the record a cursor is
// inserting or editing, by the column's type: NULL clears it, BLOB and memo
// columns take text (or the raw bytes of any other value) through a BLOB
// stream, every other column takes the value cast to its type. INSERT and
// UPDATE share it; and the bytes of a BLOB column for those who read them.

#include <cstdint>
#include <string>

namespace qvn {

class TQVNLocalCursor;
class TQVNVariant;

// FieldNo is a table column number.
void AssignSQLFieldValue(TQVNLocalCursor& Cursor, int32_t FieldNo, const TQVNVariant& Value, bool ToInsert);
// The stored bytes of BLOB column FieldNo (visible number) of the current
// record; empty for NULL.
std::string ReadBlobFieldBytes(TQVNLocalCursor& Cursor, int32_t FieldNo);
// The value of column FieldNo (a table column number with DirectAccess, else
// a visible one) of the current record as a statement sees it: a memo gives
// its text, a BLOB or graphic column its stored bytes (the record itself
// holds only where they are), every other column its value.
void ReadSQLFieldValue(TQVNLocalCursor& Cursor, int32_t FieldNo, TQVNVariant& Value,
                       bool DirectAccess = true);

}  // namespace qvn
