#pragma once
// The part of a cursor that the table engine reads and moves: which table and
// index it looks through, its record buffers and position, its range, filters
// and DISTINCT restriction, and the record bitmap of a restricted view.
//
// The cursor proper (sessions, projections, record operations for a
// dataset) derives from this class one layer up; the table data and the
// storages only ever see this part. Its fields are public because the table
// data and the storages move them as part of every navigation step.
//
// Cursor record buffer (n table columns):
//   the memory record (NULL flags, then the columns; see record_buffer.h)
//   6 bytes  record id (TQVNPageItemID) of the record it holds   } the bookmark
//   1 byte   bookmark flag of the dataset framework              }
// Key and range buffers are memory records whose index columns hold the key.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/base/memory_manager.h"
#include "engine/btree/index.h"
#include "engine/btree/index_position_cache.h"
#include "engine/core/meta/record_bitmap.h"
#include "engine/sql/expr/expression.h"
#include "engine/sql/expr/record_source.h"
#include "engine/storage/file/database_format.h"

namespace qvn {

class TQVNTableData;
class TQVNSessionSequenceStore;

// Where a cursor stands: a record, or before the first or after the last one.
struct TQVNCursorPosition {
  TQVNPageItemID RecordID;
  bool FirstPosition = true;
  bool LastPosition = false;
};

class TQVNCursorState : public TQVNIndexCursor, public TQVNRecordSource {
 public:
  static constexpr int32_t BookmarkSize = QVNPageItemIDSize + 1;

  TQVNCursorState();
  ~TQVNCursorState() override;
  TQVNCursorState(const TQVNCursorState&) = delete;
  TQVNCursorState& operator=(const TQVNCursorState&) = delete;

  // TQVNIndexCursor.
  int32_t SessionID() const override { return FSessionID; }
  TQVNPageItemID CurrentRecordID() const override { return FCurrentRecordID; }
  const uint8_t* CurrentRecordBuffer() const override { return FCurrentRecordBuffer; }
  const uint8_t* EditRecordBuffer() const override { return FEditRecordBuffer; }

  // The session a record operation runs in: its counters (may be null) and
  // whether it is inside a transaction (then changes wait for its commit).
  virtual TQVNSessionSequenceStore* SequenceStore() const { return nullptr; }
  virtual bool InTransaction() const { return FInTransaction; }

  // TQVNRecordSource over the current record buffer and the table's columns.
  int32_t FindField(std::string_view TableName, std::string_view FieldName) const override;
  TQVNAdvancedFieldType GetFieldType(int32_t FieldNo) const override;
  int32_t GetFieldSize(int32_t FieldNo) const override;
  void GetFieldValue(int32_t FieldNo, TQVNVariant& Value) const override;

  // A range, a filter, a filter callback or DISTINCT hides some records.
  bool IsRestricted() const;
  bool HasFilterCallback() const { return static_cast<bool>(FilterRecord); }

  TQVNCursorPosition SavePosition() const;
  void RestorePosition(const TQVNCursorPosition& Position);
  void SetFirstPosition();
  void SetLastPosition();

  // Sizes the buffers for the table's memory record (record plus bookmark),
  // allocating the current, key and scratch buffers, and makes the bitmap
  // number its bits through TableData.
  void InitRecordLayout(TQVNTableData& TableData);
  // The bookmark area of a cursor record buffer.
  int32_t BookmarkOffset() const { return FBookmarkOffset; }
  static void WriteBookmarkRecordID(uint8_t* RecordBuffer, int32_t BookmarkOffset, const TQVNPageItemID& ID);

  // Open options and identity.
  std::string FTableName;
  TQVNTableData* FTableData = nullptr;  // the open table; not owned
  int32_t FSessionID = 0;
  bool FInTransaction = false;
  bool FInMemory = false;
  bool FTemporary = false;
  bool FBatchUpdate = false;
  bool FDisableTempFiles = false;
  bool FIsRepairing = false;
  // Set by a repairing open: the records the table held by its own count,
  // and how many of them the rebuilt record page index left out.
  int64_t FRepairStoredRecords = 0;
  int64_t FRepairLostRecords = 0;
  bool FIsDesignMode = false;
  // The cursor asks for the table to itself (no other cursor or process).
  bool FExclusive = false;
  // The table data took the cursor's open lock on the table (a shared-file
  // storage), to be given back when the cursor closes.
  bool FHasTableLock = false;

  // Current index: its object id, -1 for physical order.
  int32_t FIndexID = -1;
  std::string FIndexName;

  // Record layout (set by the table data's InitCursorRecordLayout).
  int32_t FFieldValuesOffset = 0;
  int32_t FRecordSize = 0;        // memory record plus bookmark
  int32_t FRecordBufferSize = 0;  // may be larger: the owner's calculated values
  int32_t FBookmarkOffset = 0;
  int32_t FKeyBufferSize = 0;

  // Buffers, owned by the cursor (FCurrentRecordBuffer may be pointed
  // elsewhere for the length of a search; the table data puts it back).
  uint8_t* FCurrentRecordBuffer = nullptr;
  uint8_t* FEditRecordBuffer = nullptr;  // the record as it was when editing began
  uint8_t* FDistinctRecordBuffer = nullptr;
  uint8_t* FKeyBuffer = nullptr;
  int32_t FKeyFieldCount = 0;
  bool FKeyPartialCompare = false;

  // Range on the current index (null buffers: unbounded).
  const uint8_t* FRangeStartBuffer = nullptr;
  const uint8_t* FRangeEndBuffer = nullptr;
  bool FRangeStartExclusive = false;
  bool FRangeEndExclusive = false;
  int32_t FRangeStartKeyFieldCount = 0;
  int32_t FRangeEndKeyFieldCount = 0;

  // Filters: the parsed filter text (owned), a query plan's filter (not
  // owned) and the owner's callback, handed a cursor record buffer.
  std::unique_ptr<TQVNExpression> FFilterExpression;
  TQVNExpression* FSQLFilterExpression = nullptr;
  std::function<bool(const uint8_t* RecordBuffer)> FilterRecord;
  int32_t FDistinctFieldCount = 0;  // 0: no DISTINCT

  std::unique_ptr<TQVNRecordBitmap> FRecordBitmap;
  TQVNIndexPositionCache FIndexPositionCache;

  // Position.
  TQVNPageItemID FCurrentRecordID;
  int32_t FCurrentIndexID = -1;
  bool FFirstPosition = true;
  bool FLastPosition = false;

 private:
  TQVNMemoryBuffer FOwnedCurrent;
  TQVNMemoryBuffer FOwnedEdit;
  TQVNMemoryBuffer FOwnedDistinct;
  TQVNMemoryBuffer FOwnedKey;
};

}  // namespace qvn
