#pragma once
// The constraints of one open table: owns their definitions, ties them to
// column and index object ids, names the unnamed ones, and checks a record
// against them before it is stored. Runs under the table data's lock.

#include <cstdint>
#include <memory>

#include "engine/core/meta/constraint_defs.h"
#include "engine/core/meta/index_defs.h"
#include "engine/core/meta/metadata_stream.h"
#include "engine/storage/file/database_format.h"

namespace qvn {

class TQVNTableData;

class TQVNBaseConstraintManager {
 public:
  // A generated name keeps at most this many characters.
  static constexpr size_t MaxConstraintNameLength = 255;

  explicit TQVNBaseConstraintManager(TQVNTableData* TableData);
  virtual ~TQVNBaseConstraintManager();
  TQVNBaseConstraintManager(const TQVNBaseConstraintManager&) = delete;
  TQVNBaseConstraintManager& operator=(const TQVNBaseConstraintManager&) = delete;

  virtual void LoadMetadata(TQVNMetadataReader& Stream);
  virtual void SaveMetadata(TQVNMetadataWriter& Stream) const;

  TQVNConstraintDefs& ConstraintDefs() { return *FConstraintDefs; }
  const TQVNConstraintDefs& ConstraintDefs() const { return *FConstraintDefs; }

  void LinkObjectId(TQVNConstraintDef& ConstraintDef);
  void LinkObjectIds();
  // Names every unnamed not-null and check constraint; a name already taken
  // gets a numeric suffix (the base shortened so the whole fits), with a
  // bounded number of attempts.
  void FillConstraintAutoNames();
  // The unique or primary constraint an index implies (nothing for others).
  void AddConstraintFromIndex(const TQVNIndexDef& IndexDef);
  void DeleteConstraintForIndexID(int32_t IndexObjectID);
  // The record against every constraint in list order; the first violation
  // raises (RaiseException) or answers false.
  bool CheckConstraints(int32_t SessionID, const uint8_t* NewRecordBuffer, bool CheckUniqueIndexes,
                        bool RaiseException, const TQVNPageItemID& CurrentRecordID, bool ToInsert,
                        const uint8_t* OldRecordBuffer);

 private:
  std::unique_ptr<TQVNConstraintDefs> FConstraintDefs;
  TQVNTableData* FTableData;
};

}  // namespace qvn
