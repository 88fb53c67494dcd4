#pragma once
// The indexes of one open table: owns their definitions, opens B-tree
// indexes on demand, keeps every index in step with each record change, and
// makes session-private temporary indexes for sorting and searching.
// Runs under the table data's lock.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/btree/index.h"
#include "engine/core/meta/index_defs.h"
#include "engine/core/meta/metadata_stream.h"

namespace qvn {

class TQVNCursorState;
class TQVNPageManager;
class TQVNTableData;

class TQVNBaseIndexManager : public TQVNIndexOwner {
 public:
  static constexpr std::string_view TemporaryIndexPrefix = "TEMPORARY_INDEX_";

  // TempPageManager holds the pages of temporary indexes.
  TQVNBaseIndexManager(TQVNTableData* TableData, TQVNPageManager* TempPageManager);
  ~TQVNBaseIndexManager() override;
  TQVNBaseIndexManager(const TQVNBaseIndexManager&) = delete;
  TQVNBaseIndexManager& operator=(const TQVNBaseIndexManager&) = delete;

  // TQVNIndexOwner.
  TQVNPageManager& GetPageManager(const TQVNIndexDef& IndexDef) override;
  TQVNBaseRecordManager& GetRecordManager() override;
  const TQVNFieldDefs& GetFieldDefs() override;

  virtual void LoadMetadata(TQVNMetadataReader& Stream);
  // Temporary indexes are not written.
  virtual void SaveMetadata(TQVNMetadataWriter& Stream) const;
  // Replaces the list by a copy.
  virtual void CreateIndexDefs(const TQVNIndexDefs& IndexDefs);

  TQVNIndexDefs& IndexDefs() { return *FIndexDefs; }
  const TQVNIndexDefs& IndexDefs() const { return *FIndexDefs; }

  int32_t FindIndex(const TQVNStringList& FieldNames, const TQVNStringList& AscDescList, int32_t SessionID,
                    const TQVNStringList& CaseSensitivityList) const;
  bool IsIndexExists(const TQVNStringList& FieldNames, const TQVNStringList& AscDescList, int32_t SessionID,
                     const TQVNStringList& CaseSensitivityList) const;
  // A temporary index of the cursor's session over the columns; its object id.
  int32_t CreateTemporaryIndex(TQVNCursorState& Cursor, const TQVNStringList& FieldNamesList,
                               const TQVNStringList& CaseSensitivityList, const TQVNStringList& AscDescList);
  int32_t FindOrCreateIndex(TQVNCursorState& Cursor, const TQVNStringList& FieldNamesList, bool& IsCreated,
                            const TQVNStringList& CaseSensitivityList, const TQVNStringList& AscDescList);
  // Gives the definition a new object id, appends a copy and builds the index
  // from the table (Cursor may be null: an empty index). Building failures
  // take the definition out again. Returns the object id.
  int32_t CreateIndex(TQVNCursorState* Cursor, const TQVNIndexDef& IndexDef);
  void CreateIndexesByIndexDefs(TQVNCursorState* Cursor);
  // 20018 "Index not found" for an unknown id.
  TQVNIndex& OpenIndex(int32_t IndexID);
  TQVNIndex* FindOpenIndex(int32_t IndexID);
  void CloseIndex(int32_t IndexID);
  void DropIndex(int32_t SessionID, int32_t IndexID);
  void DropAllIndexes(int32_t SessionID);
  // Every temporary index, whoever owns it.
  void DropTemporaryIndexes(int32_t SessionID);
  void EmptyIndex(int32_t SessionID, int32_t IndexID);
  void EmptyAllIndexes(int32_t SessionID);

  void GetRecordBuffer(int32_t SessionID, TQVNNavigationInfo& NavigationInfo, int32_t TableState,
                       TQVNIndexPositionCache* IndexPositionCache);
  // Every index follows the cursor's record change. When one index fails,
  // the indexes already changed are put back before the error passes on.
  void InsertRecord(TQVNCursorState& Cursor);
  void UpdateRecord(TQVNCursorState& Cursor, bool BeforeNewRecordIsStored);
  void DeleteRecord(TQVNCursorState& Cursor);
  // The entries of many stored records (memory records and ids) out of, or
  // into, every index at once: all or none.
  void DeleteRecords(int32_t SessionID, std::span<const uint8_t* const> RecordBuffers,
                     std::span<const TQVNPageItemID> RecordIDs);
  void InsertRecords(int32_t SessionID, std::span<const uint8_t* const> RecordBuffers,
                     std::span<const TQVNPageItemID> RecordIDs);
  // Puts every index back as it was before the "before" phase of an update
  // of the cursor's record (AfterPhaseDone: the "after" phase went through
  // too). A record change that fails after its index upkeep calls it.
  void UndoUpdateRecord(TQVNCursorState& Cursor, bool AfterPhaseDone);
  void SynchronizeTemporaryIndexes(TQVNCursorState& Cursor, bool& IsChanged);
  void RenameField(std::string_view FieldName, std::string_view NewFieldName);

  TQVNTableData* TableData() const { return FTableData; }

 protected:
  // A new, unopened index object for a definition (a B-tree record index).
  virtual std::unique_ptr<TQVNIndex> NewIndex(const TQVNIndexDef& IndexDef);

 private:
  TQVNIndexDef& CheckedIndexDef(int32_t IndexID) const;
  // After a change of Index: its definition's table state moves on and the
  // list's copy takes the index's root page.
  void NoteIndexChanged(TQVNIndexDef& ListDef, const TQVNIndex& Index, bool IncState);
  // Makes one change (insert or delete of the cursor's record) in every
  // index; when an index fails, Inverse puts back those already changed
  // before the error goes on.
  using TIndexChange = void (TQVNIndex::*)(TQVNIndexCursor&);
  void ChangeEveryIndex(TQVNCursorState& Cursor, TIndexChange Change, TIndexChange Inverse);
  using TIndexBatchChange = void (TQVNIndex::*)(int32_t, std::span<const uint8_t* const>,
                                                std::span<const TQVNPageItemID>);
  void ChangeEveryIndexInBatch(int32_t SessionID, std::span<const uint8_t* const> RecordBuffers,
                               std::span<const TQVNPageItemID> RecordIDs, TIndexBatchChange Change,
                               TIndexBatchChange Inverse);
  // Files the old record's entry again (RemoveNewEntry: after taking out the new one).
  void ReverseUpdate(TQVNIndex& Index, TQVNIndexDef& ListDef, TQVNIndexCursor& Reverse, bool RemoveNewEntry);

  TQVNTableData* FTableData;
  std::unique_ptr<TQVNIndexDefs> FIndexDefs;
  std::vector<std::unique_ptr<TQVNIndex>> FOpenIndexList;
  TQVNPageManager* FTemporaryPageManager;
  bool FSynchronizingTemporaryIndexes = false;
};

}  // namespace qvn
