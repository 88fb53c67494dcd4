/*
 * The B+-tree record index keeps one leaf entry per table record, keyed by a short key built from
 * the record's indexed columns, with the record id encoded as the entry's reference. TQVNIndex
 * supplies batch insert and delete that run the single-record upkeep once per record and undo the
 * finished part on failure. TQVNBTreeRecordIndex builds its key reference, key buffers and tree
 * from its own copy of the index definition, and Tree(Code) re-reads the root page number from
 * that copy on each call. Navigation, record numbers, DISTINCT, range scans, uniqueness checks and
 * upkeep all turn a record into a key in the shared FKey buffer and then ask the tree. Any step
 * that narrows the key comparison is wrapped in TWholeKeyCompareGuard, which restores whole-key
 * comparison afterwards.
 */
#include "engine/btree/record_index.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "engine/base/scope_guard.h"
#include "engine/btree/btree_errors.h"
#include "engine/core/meta/field_defs.h"
#include "engine/core/meta/record_bitmap.h"
#include "engine/core/meta/record_buffer.h"
#include "engine/core/meta/record_manager.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/file/page_manager.h"

namespace qvn {

namespace {

// Session id of work done without a cursor.
constexpr int32_t NoSessionID = -2;

using TReference = std::array<uint8_t, QVNPageItemIDSize>;

// Packs a record id into the fixed QVNPageItemIDSize-byte reference that every leaf entry of this
// index carries.
TReference EncodeReference(const TQVNPageItemID& RecordID) {
  TReference r{};
  EncodePageItemID(RecordID, r);
  return r;
}

// Reads only the first QVNPageItemIDSize bytes, so Reference must hold at least that many.
TQVNPageItemID DecodeReference(const std::vector<uint8_t>& Reference) {
  return DecodePageItemID(std::span<const uint8_t, QVNPageItemIDSize>(Reference.data(), QVNPageItemIDSize));
}

// Puts the key reference back to comparing whole keys of every column when an
// operation that narrowed it ends, however it ends.
class TWholeKeyCompareGuard {
 public:
  // Resetting on entry as well as on exit means each guarded operation starts from whole-key
  // comparison, whatever an earlier caller left behind.
  explicit TWholeKeyCompareGuard(TQVNRecordKeyRef& KeyRef) : FKeyRef(KeyRef) { Reset(); }
  ~TWholeKeyCompareGuard() { Reset(); }
  TWholeKeyCompareGuard(const TWholeKeyCompareGuard&) = delete;
  TWholeKeyCompareGuard& operator=(const TWholeKeyCompareGuard&) = delete;

 private:
  // Whole-key comparison means the compare count equals the number of key parts and there is no
  // partial-compare buffer.
  void Reset() {
    FKeyRef.SetCompareFieldCount(FKeyRef.PartCount());
    FKeyRef.SetPartialCompare(nullptr, false);
  }
  TQVNRecordKeyRef& FKeyRef;
};

// Equal NULL flags and equal bytes in every indexed column make equal keys,
// whatever the collation: the cheap test that spares building and comparing
// the full keys of a record whose indexed columns did not change.
bool SameIndexedBytes(const TQVNRecordKeyRef& KeyRef, const uint8_t* Record1, const uint8_t* Record2) {
  // For a column that is NULL in both records the bytes are not compared, so leftover bytes under
  // a NULL do not count as a change. With no key parts the loop never runs and the records count
  // as the same.
  for (const TQVNKeyPart& part : KeyRef.Parts) {
    const bool null = IsFieldNull(Record1, part.FieldNo);
    if (null != IsFieldNull(Record2, part.FieldNo)) return false;
    if (!null && std::memcmp(Record1 + part.OffsetInRecordBuffer, Record2 + part.OffsetInRecordBuffer,
                             static_cast<size_t>(part.FullSize - 1)) != 0)
      return false;
  }
  return true;
}

// Zero, a negative count or one above PartCount mean every column. With 3 parts: 2 gives 2, 0
// gives 3 and 5 gives 3.
int32_t KeyColumnCount(int32_t Count, int32_t PartCount) {
  return Count <= 0 || Count > PartCount ? PartCount : Count;
}

}  // namespace

// ---- TQVNIndex --------------------------------------------------------------------

namespace {

// One record of a batch as the single-record upkeep sees it.
class TBatchRecord : public TQVNIndexCursor {
 public:
  // Both the current and the edit buffer are the same pointer, so upkeep that compares the two
  // sees no change.
  TBatchRecord(int32_t SessionID, const TQVNPageItemID& RecordID, const uint8_t* RecordBuffer)
      : FSessionID(SessionID), FRecordID(RecordID), FRecordBuffer(RecordBuffer) {}
  int32_t SessionID() const override { return FSessionID; }
  TQVNPageItemID CurrentRecordID() const override { return FRecordID; }
  const uint8_t* CurrentRecordBuffer() const override { return FRecordBuffer; }
  const uint8_t* EditRecordBuffer() const override { return FRecordBuffer; }

 private:
  int32_t FSessionID;
  TQVNPageItemID FRecordID;
  const uint8_t* FRecordBuffer;
};

// Runs before any entry changes, so a mismatched batch leaves the index as it was.
void CheckBatch(std::span<const uint8_t* const> RecordBuffers, std::span<const TQVNPageItemID> RecordIDs) {
  if (RecordBuffers.size() != RecordIDs.size())
    throw EQVNException(QVNErrIndexSearchInvalidParams, "Index error: invalid params");
}

}  // namespace

// Deletes one record at a time. done counts the finished deletions, so on failure only those are
// inserted again. In a batch of 5 that fails on the fourth record, records 0 to 2 go back. The
// undo runs inside QVNUndoQuietly, and then the original exception is rethrown.
void TQVNIndex::DeleteRecords(int32_t SessionID, std::span<const uint8_t* const> RecordBuffers,
                              std::span<const TQVNPageItemID> RecordIDs) {
  CheckBatch(RecordBuffers, RecordIDs);
  size_t done = 0;
  try {
    for (; done < RecordIDs.size(); ++done) {
      TBatchRecord record(SessionID, RecordIDs[done], RecordBuffers[done]);
      DeleteRecord(record);
    }
  } catch (...) {
    QVNUndoQuietly([&] { InsertRecords(SessionID, RecordBuffers.first(done), RecordIDs.first(done)); });
    throw;
  }
}

// Mirrors DeleteRecords: on failure the first done inserted records are deleted again before the
// exception is rethrown.
void TQVNIndex::InsertRecords(int32_t SessionID, std::span<const uint8_t* const> RecordBuffers,
                              std::span<const TQVNPageItemID> RecordIDs) {
  CheckBatch(RecordBuffers, RecordIDs);
  size_t done = 0;
  try {
    for (; done < RecordIDs.size(); ++done) {
      TBatchRecord record(SessionID, RecordIDs[done], RecordBuffers[done]);
      InsertRecord(record);
    }
  } catch (...) {
    QVNUndoQuietly([&] { DeleteRecords(SessionID, RecordBuffers.first(done), RecordIDs.first(done)); });
    throw;
  }
}

// The base index ignores the cursor and only keeps the definition.
void TQVNIndex::CreateIndex(TQVNIndexCursor*, TQVNIndexDef& IndexDef) { OpenIndex(IndexDef); }

// Keeps its own TQVNIndexDef, filled by Assign from the caller's, and replaces any copy held
// before.
void TQVNIndex::OpenIndex(const TQVNIndexDef& IndexDef) {
  auto copy = std::make_unique<TQVNIndexDef>();
  copy->Assign(IndexDef);
  FIndexDef = std::move(copy);
}

// ---- TQVNBTreeRecordIndex ---------------------------------------------------------

TQVNBTreeRecordIndex::TQVNBTreeRecordIndex(TQVNIndexOwner* IndexManager) : TQVNIndex(IndexManager) {
  // Nearly every method reaches through FIndexManager, so a null owner is refused here rather than
  // failing later.
  if (IndexManager == nullptr) throw EQVNException(QVNErrIndexFieldsNil, "Pointer is nil");
}

// The key reference must be built first, because the buffer sizes and the tree depend on it. The
// tree starts with the root the definition holds now, and Tree() refreshes it later.
void TQVNBTreeRecordIndex::BuildKeyRef() {
  FKeyRef.Assign(*FIndexDef, &FIndexManager->GetFieldDefs(), this);
  FKey = FKeyRef.AllocShortKeyBuffer();
  FFullKey1 = FKeyRef.AllocFullKeyBuffer();
  FFullKey2 = FKeyRef.AllocFullKeyBuffer();
  FTree = std::make_unique<TQVNBTree>(FKeyRef, FIndexManager->GetPageManager(*FIndexDef),
                                      FIndexDef->RootPageNo());
}

// Code is the error code raised when there is no tree, so each caller's failure can be told apart.
// The root is copied from FIndexDef on every call because CreateIndex and DropIndex change it
// there.
TQVNBTree& TQVNBTreeRecordIndex::Tree(int32_t Code) {
  if (FTree == nullptr || FIndexDef == nullptr || FIndexDef->RootPageNo() < 0)
    throw EQVNException(Code, "Invalid page number");
  FTree->SetRootPageNo(FIndexDef->RootPageNo());
  return *FTree;
}

void TQVNBTreeRecordIndex::OpenIndex(const TQVNIndexDef& IndexDef) {
  TQVNIndex::OpenIndex(IndexDef);
  BuildKeyRef();
}

// The root is set to -1 before the tree is built so that the new tree starts with no root. The
// root that CreateRoot returns is written both to the index's own copy and to the caller's
// definition. Without a cursor the index stays empty and is created under NoSessionID.
void TQVNBTreeRecordIndex::CreateIndex(TQVNIndexCursor* Cursor, TQVNIndexDef& IndexDef) {
  TQVNIndex::OpenIndex(IndexDef);
  FIndexDef->SetRootPageNo(-1);
  BuildKeyRef();
  const int32_t sessionID = Cursor != nullptr ? Cursor->SessionID() : NoSessionID;
  const int32_t root = FTree->CreateRoot(sessionID);
  FIndexDef->SetRootPageNo(root);
  IndexDef.SetRootPageNo(root);
  if (Cursor != nullptr) FillFromTable(sessionID);
}

// Walks the table with grmNext from the first record and feeds each short key and reference to the
// bulk loader. When the loader refuses an entry, it builds what it already holds, and that entry
// and every later one go in through InsertLeafEntry. For example, if the loader takes 1000 entries
// and refuses the 1001st, the 1000 are bulk-built and the rest are inserted one by one.
void TQVNBTreeRecordIndex::FillFromTable(int32_t SessionID) {
  TQVNBTree& tree = Tree(20119);
  TWholeKeyCompareGuard whole(FKeyRef);
  std::vector<uint8_t> record(static_cast<size_t>(FIndexManager->GetFieldDefs().GetMemoryRecordBufferSize()));
  TQVNNavigationInfo nav;
  nav.GetRecordMode = grmNext;
  nav.FirstPosition = true;
  nav.RecordBuffer = record.data();
  // The entries are sorted and written bottom-up; a table whose entries
  // would not fit the loader's memory is filled record by record instead.
  TQVNBTreeBulkLoader loader(FKeyRef, tree, FBulkLoadMemoryLimit);
  bool bulk = true;
  for (;;) {
    FIndexManager->GetRecordManager().GetRecordBuffer(SessionID, nav);
    if (nav.GetRecordResult != grrOK) break;
    // FirstPosition is cleared after the first read so that each later call moves on from the
    // record just read instead of starting over.
    nav.FirstPosition = false;
    MakeShortKey(record.data());
    const TReference reference = EncodeReference(nav.RecordID);
    if (bulk && !loader.Add(FKey.data(), reference.data())) {
      bulk = false;
      loader.Build(SessionID);
    }
    // This also runs for the entry the loader just refused, since bulk has already become false,
    // so that entry is not lost.
    if (!bulk) tree.InsertLeafEntry(SessionID, FKey.data(), reference.data());
  }
  if (bulk) loader.Build(SessionID);
}

// Passing false frees the root page too, and the root is set to -1 so that any later Tree() call
// raises "Invalid page number" until a new tree is created.
void TQVNBTreeRecordIndex::DropIndex(int32_t SessionID) {
  TQVNBTree& tree = Tree(20119);
  tree.FreeAllPages(SessionID, false);
  FIndexDef->SetRootPageNo(-1);
}

// Passing true keeps the root page as an empty tree, so the root page number stays valid.
void TQVNBTreeRecordIndex::EmptyIndex(int32_t SessionID) { Tree(20119).FreeAllPages(SessionID, true); }

// CreateIndex replaces FIndexDef and then writes the root into its argument, so it is given a
// local copy rather than *FIndexDef itself. The old tree is dropped only if one exists, because
// Tree() raises an error when there is none.
void TQVNBTreeRecordIndex::RebuildTemporaryIndex(TQVNIndexCursor& Cursor) {
  if (FIndexDef == nullptr) throw EQVNException(QVNErrIndexInvalidPageNo, "Invalid page number");
  TQVNIndexDef definition;
  definition.Assign(*FIndexDef);
  if (FIndexDef->RootPageNo() >= 0) DropIndex(Cursor.SessionID());
  CreateIndex(&Cursor, definition);
}

bool TQVNBTreeRecordIndex::ReadIndexedRecord(int32_t SessionID, const TQVNPageItemID& RecordID,
                                             std::vector<uint8_t>& RecordBuffer) {
  // The buffer is sized to a whole memory record before the read. The answer is true only when the
  // read succeeds.
  RecordBuffer.resize(static_cast<size_t>(FIndexManager->GetFieldDefs().GetMemoryRecordBufferSize()));
  return ReadRecord(SessionID, RecordID, RecordBuffer.data()) == grrOK;
}

// grmCurrent reads the record at RecordID itself, not a neighbour of it.
TQVNGetRecordResult TQVNBTreeRecordIndex::ReadRecord(int32_t SessionID, const TQVNPageItemID& RecordID,
                                                     uint8_t* Buffer) {
  TQVNNavigationInfo nav;
  nav.GetRecordMode = grmCurrent;
  nav.RecordID = RecordID;
  nav.RecordBuffer = Buffer;
  FIndexManager->GetRecordManager().GetRecordBuffer(SessionID, nav);
  return nav.GetRecordResult;
}

void TQVNBTreeRecordIndex::MakeShortKey(const uint8_t* RecordBuffer) {
  FKeyRef.MakeShortKeyFromRecordBuffer(RecordBuffer, FKey.data());
}

// Uses FTree directly, so the caller must already have gone through Tree(). Each call overwrites
// FEntryKey and FEntryReference.
TQVNPageItemID TQVNBTreeRecordIndex::EntryRecordID(int32_t SessionID, const TQVNKeyPath& Path) {
  FTree->ReadEntry(SessionID, Path, FEntryKey, FEntryReference);
  return DecodeReference(FEntryReference);
}

// ---- navigation -------------------------------------------------------------------

void TQVNBTreeRecordIndex::SetEndOfIndex(TQVNNavigationInfo& NavigationInfo, bool Forward) {
  // Forward ends at EOF marked as the last position, and backward ends at BOF marked as the first.
  // The next call in the opposite direction then starts again from that end through
  // GetRecordBuffer's end branch.
  NavigationInfo.GetRecordResult = Forward ? grrEOF : grrBOF;
  NavigationInfo.LastPosition = Forward;
  NavigationInfo.FirstPosition = !Forward;
}

// Reads the record only when a buffer is given; otherwise the result is grrOK with just the id.
// The position cache is filled only after a successful read and is cleared after a failed one, so
// a stale path is never kept.
void TQVNBTreeRecordIndex::TakeEntry(int32_t SessionID, TQVNNavigationInfo& NavigationInfo,
                                     int32_t TableState, TQVNIndexPositionCache* IndexPositionCache,
                                     const TQVNKeyPath& Path) {
  NavigationInfo.FirstPosition = false;
  NavigationInfo.LastPosition = false;
  NavigationInfo.RecordID = EntryRecordID(SessionID, Path);
  NavigationInfo.GetRecordResult =
      NavigationInfo.RecordBuffer != nullptr
          ? ReadRecord(SessionID, NavigationInfo.RecordID, NavigationInfo.RecordBuffer)
          : grrOK;
  if (IndexPositionCache == nullptr) return;
  if (NavigationInfo.GetRecordResult != grrOK) {
    IndexPositionCache->Clear();
    return;
  }
  // Stores the index id, record id and table state that GetRecordBuffer later hands to Holds, so
  // only a call for the same record in the same state reuses this path.
  IndexPositionCache->Position = Path;
  IndexPositionCache->Position.IndexState = TableState;
  IndexPositionCache->IndexID = FIndexDef->ObjectID();
  IndexPositionCache->RecordID = NavigationInfo.RecordID;
  IndexPositionCache->TableState = TableState;
}

// From an end, a step away from it finds the first or last entry, and a step past it, such as
// FirstPosition with grmPrior, reports BOF or EOF. Otherwise the current record's entry is found,
// from the cache or by a search, and the tree steps one entry from there.
void TQVNBTreeRecordIndex::GetRecordBuffer(int32_t SessionID, TQVNNavigationInfo& NavigationInfo,
                                           int32_t TableState, TQVNIndexPositionCache* IndexPositionCache) {
  if (NavigationInfo.GetRecordMode == grmCurrent)
    throw EQVNException(QVNErrIndexGetRecordModeCurrent, "Invalid 'get record' mode for index: grmCurrent");
  TQVNBTree& tree = Tree(20119);
  TWholeKeyCompareGuard whole(FKeyRef);
  const bool forward = NavigationInfo.GetRecordMode == grmNext;
  TQVNKeyPath path;
  bool ok;
  if (NavigationInfo.FirstPosition || NavigationInfo.LastPosition) {
    // Moving outwards from an end stays at that end.
    if (NavigationInfo.FirstPosition && forward)
      ok = tree.GetFirstPosition(SessionID, path);
    else if (NavigationInfo.LastPosition && !forward)
      ok = tree.GetLastPosition(SessionID, path);
    else
      ok = false;
  } else {
    if (IndexPositionCache != nullptr &&
        IndexPositionCache->Holds(FIndexDef->ObjectID(), NavigationInfo.RecordID, TableState)) {
      path = IndexPositionCache->Position;
    } else if (!GetIndexPosition(SessionID, NavigationInfo.RecordID, path, NavigationInfo.RecordBuffer)) {
      NavigationInfo.GetRecordResult = grrError;
      return;
    }
    ok = forward ? tree.StepNext(SessionID, path) : tree.StepPrior(SessionID, path);
  }
  if (!ok) {
    SetEndOfIndex(NavigationInfo, forward);
    return;
  }
  TakeEntry(SessionID, NavigationInfo, TableState, IndexPositionCache, path);
}

// The current record is gone, so its entry is too; the step continues from
// where that entry stood: entries with an equal key are ordered by record id,
// so those on the far side of the vanished record's id are not skipped.
void TQVNBTreeRecordIndex::GetClosestRecordBuffer(int32_t SessionID, TQVNNavigationInfo& NavigationInfo,
                                                  int32_t TableState,
                                                  TQVNIndexPositionCache* IndexPositionCache) {
  if (NavigationInfo.GetRecordMode == grmCurrent)
    throw EQVNException(QVNErrIndexGetRecordModeCurrent, "Invalid 'get record' mode for index: grmCurrent");
  TQVNBTree& tree = Tree(20120);
  // The key of the vanished record can only come from its last contents in the buffer, because the
  // table no longer has it.
  if (NavigationInfo.RecordBuffer == nullptr) {
    NavigationInfo.GetRecordResult = grrError;
    return;
  }
  TWholeKeyCompareGuard whole(FKeyRef);
  const bool forward = NavigationInfo.GetRecordMode == grmNext;
  // The key is kept apart from the buffer, which the found record overwrites.
  const std::vector<uint8_t> remembered(
      NavigationInfo.RecordBuffer,
      NavigationInfo.RecordBuffer + FIndexManager->GetFieldDefs().GetMemoryRecordBufferSize());
  MakeShortKey(remembered.data());
  const TReference reference = EncodeReference(NavigationInfo.RecordID);
  TQVNKeyPath path;
  // Forward searching finds the first entry at or above the key, and backward the last at or below
  // it.
  bool ok =
      tree.FindByCondition(SessionID, forward, path, forward ? scGreaterEqual : scLowerEqual, FKey.data());
  std::vector<uint8_t> key, entryReference;
  // Skips entries whose key is equal but whose record id lies on the near side of the vanished
  // one. Example: equal keys with ids 3, 5 and 9, where 5 is gone. Forward, 3 is skipped and the
  // scan stops at 9. Backward, it starts at 9, skips it and stops at 3.
  while (ok) {
    tree.ReadEntry(SessionID, path, key, entryReference);
    // The first entry with a different key ends the run of equal keys, and that entry is the one
    // taken.
    if (FKeyRef.CompareShortKeys(FKey.data(), key.data(), entryReference.data(), nullptr, SessionID, true) !=
        0)
      break;
    const int byReference =
        TQVNBTreeKeyRef::CompareReferences(entryReference.data(), reference.data(), QVNPageItemIDSize);
    if (forward ? byReference > 0 : byReference < 0) break;
    ok = forward ? tree.StepNext(SessionID, path) : tree.StepPrior(SessionID, path);
  }
  if (!ok) {
    SetEndOfIndex(NavigationInfo, forward);
    return;
  }
  TakeEntry(SessionID, NavigationInfo, TableState, IndexPositionCache, path);
}

// Positions are owned by the caller through the unique_ptr, and FreeIndexPosition only resets it.
std::unique_ptr<TQVNKeyPath> TQVNBTreeRecordIndex::CreateIndexPosition() {
  return std::make_unique<TQVNKeyPath>();
}

void TQVNBTreeRecordIndex::FreeIndexPosition(std::unique_ptr<TQVNKeyPath>& IndexPosition) {
  IndexPosition.reset();
}

// Finds the exact entry by key and record id. It is false when the record cannot be read, when no
// buffer is given, or when the index has no such entry.
bool TQVNBTreeRecordIndex::GetIndexPosition(int32_t SessionID, const TQVNPageItemID& RecordID,
                                            TQVNKeyPath& IndexPosition, const uint8_t* RecordBuffer) {
  TQVNBTree& tree = Tree(20121);
  TWholeKeyCompareGuard whole(FKeyRef);
  std::vector<uint8_t> stored;
  if (RecordBuffer == nullptr) {
    if (!ReadIndexedRecord(SessionID, RecordID, stored)) return false;
    RecordBuffer = stored.data();
  }
  MakeShortKey(RecordBuffer);
  const TReference reference = EncodeReference(RecordID);
  return tree.FindEntry(SessionID, FKey.data(), reference.data(), IndexPosition);
}

int TQVNBTreeRecordIndex::CompareRecordPositionsInIndex(const TQVNKeyPath* Position1,
                                                        const TQVNKeyPath* Position2) {
  // Each null argument has its own error code, so the two cases can be told apart.
  if (Position1 == nullptr) throw EQVNException(QVNErrIndexPositionNil1, "Nil pointer occured");
  if (Position2 == nullptr) throw EQVNException(QVNErrIndexPositionNil2, "Nil pointer occured");
  return Position1->Compare(*Position2);
}

// ---- record numbers ---------------------------------------------------------------

int64_t TQVNBTreeRecordIndex::GetRecNoByRecordID(int32_t SessionID, const TQVNPageItemID& RecordID,
                                                 const uint8_t* RecordBuffer) {
  TQVNBTree& tree = Tree(20122);
  TQVNKeyPath path;
  // -1 means the record has no entry in this index.
  if (!GetIndexPosition(SessionID, RecordID, path, RecordBuffer)) return -1;
  return tree.GetRecNo(SessionID, path);
}

TQVNPageItemID TQVNBTreeRecordIndex::GetRecordIDByRecNo(int32_t SessionID, int64_t RecNo) {
  TQVNBTree& tree = Tree(20123);
  // A number below 1 is the first record; past the count is an error.
  const int64_t found = tree.ReadEntryByRecNo(SessionID, RecNo, FEntryKey, FEntryReference);
  // A found number of 0 can only mean the tree has no entries. A found number below the one asked
  // for means RecNo lies past the last entry; with 10 entries, asking for 12 finds fewer than 12
  // and raises the error.
  if (found == 0) throw EQVNException(QVNErrIndexEmpty, "Cannot retrieve record from empty index");
  if (found < RecNo)
    throw EQVNException(QVNErrIndexRecNoTooLarge, "Cannot set RecNo greater than RecordCount");
  return DecodeReference(FEntryReference);
}

// Page data size divided by the size of one entry, a short key plus a node reference. A data size
// of 4000 with 40-byte entries gives 100. Leaf entries carry a record reference rather than a node
// reference, so this is an estimate.
int32_t TQVNBTreeRecordIndex::GetMaxEntriesPerPage() {
  if (FIndexDef == nullptr) throw EQVNException(QVNErrIndexInvalidPageNo, "Invalid page number");
  const int32_t dataSize = FIndexManager->GetPageManager(*FIndexDef).PageDataSize();
  return dataSize / (FKeyRef.ShortKeySize() + QVNNodeReferenceSize);
}

// Descends from the root by the EntryNo stored for each level. Each level is checked so that the
// entry lies within the page and the leaf is reached exactly at the last level; anything else
// raises "invalid position".
void TQVNBTreeRecordIndex::GetRecordIDByIndexPosition(int32_t SessionID, const TQVNKeyPath& IndexPos,
                                                      TQVNPageItemID& RecordID) {
  TQVNBTree& tree = Tree(20119);
  if (IndexPos.Count == 0) throw EQVNException(QVNErrIndexInvalidPosition, "Index error: invalid position");
  TQVNBTreePage page(FKeyRef, tree.PageManager());
  int32_t pageNo = tree.RootPageNo();
  for (int32_t level = 0; level < IndexPos.Count; ++level) {
    page.GetIndexPage(SessionID, pageNo);
    const int32_t entry = IndexPos.Items[static_cast<size_t>(level)].EntryNo;
    const bool lastLevel = level + 1 == IndexPos.Count;
    if (entry < 0 || entry >= page.EntryCount() || lastLevel != page.IsLeaf())
      throw EQVNException(QVNErrIndexInvalidPosition, "Index error: invalid position");
    if (lastLevel) {
      const uint8_t* reference = page.GetPReference(entry);
      RecordID = DecodePageItemID(std::span<const uint8_t, QVNPageItemIDSize>(reference, QVNPageItemIDSize));
      return;
    }
    pageNo = page.ChildPageNo(entry);
  }
}

// ---- DISTINCT ---------------------------------------------------------------------

void TQVNBTreeRecordIndex::ApplyDistinctToRecordBitmap(int32_t SessionID, TQVNRecordBitmap* Bitmap,
                                                       int32_t DistinctFieldCount) {
  // Keys compare only on their first DistinctFieldCount columns. In entry order, a visible entry
  // whose narrowed key equals that of the last kept visible entry is hidden. Entries that are
  // already hidden are neither kept nor compared. Example: with keys (A,1), (A,2) and (B,1) and
  // one column, (A,2) is hidden.
  if (Bitmap == nullptr) throw EQVNException(QVNErrIndexDistinctBitmapNil, "Pointer is nil");
  TQVNBTree& tree = Tree(20124);
  TWholeKeyCompareGuard whole(FKeyRef);
  FKeyRef.SetCompareFieldCount(KeyColumnCount(DistinctFieldCount, FKeyRef.PartCount()));
  const int32_t indexID = FIndexDef->ObjectID();
  std::vector<uint8_t> keptKey, keptReference, key, reference;
  bool haveKept = false;
  TQVNKeyPath path;
  for (bool ok = tree.GetFirstPosition(SessionID, path); ok; ok = tree.StepNext(SessionID, path)) {
    tree.ReadEntry(SessionID, path, key, reference);
    const TQVNPageItemID recordID = DecodeReference(reference);
    // A bitmap is either index-based, marking entries by their path in this index, or
    // record-based, marking records by id; both the test and the hiding follow that one mode.
    const bool visible =
        Bitmap->IndexBased() ? Bitmap->IsRecordVisible(indexID, path) : Bitmap->IsRecordVisible(recordID);
    if (!visible) continue;
    if (haveKept && FKeyRef.CompareShortKeys(keptKey.data(), key.data(), reference.data(),
                                             keptReference.data(), SessionID, true) == 0) {
      if (Bitmap->IndexBased())
        Bitmap->HideRecord(indexID, path);
      else
        Bitmap->HideRecord(recordID);
      continue;
    }
    // The swap moves the entry into the kept buffers without copying its bytes.
    keptKey.swap(key);
    keptReference.swap(reference);
    haveKept = true;
  }
}

// ---- range scans ------------------------------------------------------------------

std::unique_ptr<TQVNIndexSearchInfo> TQVNBTreeRecordIndex::CreateSearchInfo() {
  return std::make_unique<TQVNIndexSearchInfo>();
}

void TQVNBTreeRecordIndex::FreeSearchInfo(std::unique_ptr<TQVNIndexSearchInfo>& SearchInfo) {
  SearchInfo.reset();
}

// Narrows the comparison to the condition's key columns and partial-compare setting for this one
// search only, and the guard restores whole keys on return. It uses FTree directly, so callers
// must already have passed Tree().
bool TQVNBTreeRecordIndex::FindByScanCondition(int32_t SessionID, bool First,
                                               const TQVNScanSearchCondition& Condition, TQVNKeyPath& Path) {
  if (Condition.KeyRecordBuffer == nullptr)
    throw EQVNException(QVNErrIndexSearchInvalidParams, "Index error: invalid params");
  TWholeKeyCompareGuard whole(FKeyRef);
  FKeyRef.SetCompareFieldCount(KeyColumnCount(Condition.KeyFieldCount, FKeyRef.PartCount()));
  FKeyRef.SetPartialCompare(Condition.KeyRecordBuffer, Condition.PartialCompare);
  MakeShortKey(Condition.KeyRecordBuffer);
  return FTree->FindByCondition(SessionID, First, Path, Condition.Condition, FKey.data());
}

// The first call, with Started false, fixes the direction and finds the start position and the
// optional end position. Later calls step one entry in the stored direction, and their GoForward
// and conditions are ignored. Asking to restart a scan that has already started is refused.
bool TQVNBTreeRecordIndex::FindRecord(int32_t SessionID, bool Restart, TQVNIndexSearchInfo* SearchInfo,
                                      TQVNPageItemID& RecordID, uint8_t* RecordBuffer,
                                      const TQVNScanSearchCondition* EndScanCondition,
                                      const TQVNScanSearchCondition* StartScanCondition, bool GoForward) {
  if (SearchInfo == nullptr) throw EQVNException(QVNErrIndexSearchInfoNil, "Pointer is nil");
  if (Restart && SearchInfo->Started)
    throw EQVNException(QVNErrIndexSearchInvalidParams, "Index error: invalid params");
  TQVNBTree& tree = Tree(20125);
  TQVNKeyPath& current = SearchInfo->CurrentPosition;
  // An exhausted scan keeps an empty current position.
  auto finish = [&] {
    current.Clear();
    return false;
  };
  if (!SearchInfo->Started) {
    SearchInfo->Started = true;
    SearchInfo->GoForward = GoForward;
    SearchInfo->HasEndPosition = false;
    const bool found = StartScanCondition != nullptr
                           ? FindByScanCondition(SessionID, GoForward, *StartScanCondition, current)
                       : GoForward ? tree.GetFirstPosition(SessionID, current)
                                   : tree.GetLastPosition(SessionID, current);
    if (!found) return finish();
    // The end position is found by searching in the opposite direction, so a forward scan ends at
    // the last entry that meets the end condition.
    if (EndScanCondition != nullptr) {
      if (!FindByScanCondition(SessionID, !GoForward, *EndScanCondition, SearchInfo->EndPosition))
        return finish();
      SearchInfo->HasEndPosition = true;
    }
  } else {
    // Once exhausted, the scan keeps answering false without touching the tree.
    if (current.Count == 0) return false;
    const bool moved =
        SearchInfo->GoForward ? tree.StepNext(SessionID, current) : tree.StepPrior(SessionID, current);
    if (!moved) return finish();
  }
  // The test also covers the very first entry, so a start lying beyond the end gives no rows.
  if (SearchInfo->HasEndPosition) {
    const int order = current.Compare(SearchInfo->EndPosition);
    if (SearchInfo->GoForward ? order > 0 : order < 0) return finish();
  }
  RecordID = EntryRecordID(SessionID, current);
  // Unlike navigation, which reports the read result, a scan treats an unreadable record as an
  // error.
  if (RecordBuffer != nullptr && ReadRecord(SessionID, RecordID, RecordBuffer) != grrOK)
    throw EQVNException(QVNErrCannotRetrieveRecordForIndex, "Cannot retrieve record for index");
  return true;
}

int TQVNBTreeRecordIndex::CompareRecordBuffersByIndex(const uint8_t* Buffer1, const uint8_t* Buffer2,
                                                      int32_t IndexFieldCount) {
  // Full keys are built and compared on only the first IndexFieldCount columns; 0 or an
  // out-of-range count means all of them.
  TWholeKeyCompareGuard whole(FKeyRef);
  FKeyRef.SetCompareFieldCount(KeyColumnCount(IndexFieldCount, FKeyRef.PartCount()));
  FKeyRef.MakeFullKeyFromRecordBuffer(Buffer1, FFullKey1.data());
  FKeyRef.MakeFullKeyFromRecordBuffer(Buffer2, FFullKey2.data());
  return FKeyRef.CompareFullKeys(FFullKey1.data(), FFullKey2.data());
}

int TQVNBTreeRecordIndex::CompareConditions(const TQVNScanSearchCondition& Condition1,
                                            const TQVNScanSearchCondition& Condition2) {
  // Ranks lower bounds as -1, upper bounds as 1 and anything else as 0. Only the kind of bound is
  // compared, not the key values.
  auto rank = [](TQVNSearchCondition c) { return IsLowerBound(c) ? -1 : IsUpperBound(c) ? 1 : 0; };
  const int r1 = rank(Condition1.Condition);
  const int r2 = rank(Condition2.Condition);
  return r1 == r2 ? 0 : r1 < r2 ? -1 : 1;
}

// Estimates where Path lies in the index as a fraction from 0 to 1. Each level narrows the weight
// by its entry count. Example: entry 1 of 4 at the root and entry 5 of 10 in the leaf gives 1/4 +
// 5/40 = 0.375. A level with no entry count ends the sum.
double TQVNBTreeRecordIndex::PathFraction(const TQVNKeyPath& Path) {
  double fraction = 0;
  double weight = 1;
  for (int32_t i = 0; i < Path.Count; ++i) {
    const TQVNKeyPathItem& item = Path.Items[static_cast<size_t>(i)];
    if (item.EntryCount <= 0) break;
    weight /= item.EntryCount;
    fraction += item.EntryNo * weight;
  }
  return fraction;
}

int64_t TQVNBTreeRecordIndex::GetApproxRangeRecordCount(int32_t SessionID,
                                                        const TQVNScanSearchCondition* RangeCondition1,
                                                        const TQVNScanSearchCondition* RangeCondition2,
                                                        int64_t TableRecordCount) {
  TQVNBTree& tree = Tree(20126);
  const TQVNScanSearchCondition* lower = RangeCondition1;
  const TQVNScanSearchCondition* upper = RangeCondition2;
  // An equality alone bounds its range on both sides.
  if (lower != nullptr && upper == nullptr && lower->Condition == scEqual) upper = lower;
  // The bounds are swapped when the lower ranks above the upper, or when a lone condition is an
  // upper bound. In the second case the scan then runs from the first entry up to that bound.
  if (lower != nullptr && upper != nullptr ? CompareConditions(*lower, *upper) > 0
                                           : lower != nullptr && IsUpperBound(lower->Condition))
    std::swap(lower, upper);
  TQVNKeyPath first, last;
  const bool haveFirst = lower != nullptr ? FindByScanCondition(SessionID, true, *lower, first)
                                          : tree.GetFirstPosition(SessionID, first);
  const bool haveLast = upper != nullptr ? FindByScanCondition(SessionID, false, *upper, last)
                                         : tree.GetLastPosition(SessionID, last);
  // If either end finds no entry, the range is counted as empty.
  if (!haveFirst || !haveLast) return 0;
  const double estimate =
      std::round((PathFraction(last) - PathFraction(first)) * static_cast<double>(TableRecordCount));
  // Example: fractions 0.25 and 0.375 with 1000 records give 125. Positions that cross give a
  // negative estimate, which is clamped to 0, and the result never exceeds the table count.
  return std::clamp<int64_t>(static_cast<int64_t>(estimate), 0, std::max<int64_t>(TableRecordCount, 0));
}

// ---- uniqueness and upkeep --------------------------------------------------------

bool TQVNBTreeRecordIndex::CanInsertRecord(int32_t SessionID, const uint8_t* RecordBuffer) {
  // A non-unique, non-primary index, or one with no definition, accepts any record.
  if (FIndexDef == nullptr || (!FIndexDef->Unique() && !FIndexDef->Primary())) return true;
  TQVNBTree& tree = Tree(20127);
  TWholeKeyCompareGuard whole(FKeyRef);
  MakeShortKey(RecordBuffer);
  TQVNKeyPath path;
  // Any existing entry with an equal whole key refuses the record.
  return !tree.FindByCondition(SessionID, true, path, scEqual, FKey.data());
}

bool TQVNBTreeRecordIndex::CanUpdateRecord(int32_t SessionID, const uint8_t* OldRecordBuffer,
                                           const uint8_t* NewRecordBuffer) {
  // An unchanged key is always accepted, even though the record's own entry would match it. Only a
  // changed key is checked for uniqueness.
  if (SameIndexedBytes(FKeyRef, OldRecordBuffer, NewRecordBuffer) ||
      CompareRecordBuffersByIndex(OldRecordBuffer, NewRecordBuffer, FKeyRef.PartCount()) == 0)
    return true;
  return CanInsertRecord(SessionID, NewRecordBuffer);
}

void TQVNBTreeRecordIndex::InsertRecord(TQVNIndexCursor& Cursor) {
  TQVNBTree& tree = Tree(20293);
  TWholeKeyCompareGuard whole(FKeyRef);
  MakeShortKey(Cursor.CurrentRecordBuffer());
  const TReference reference = EncodeReference(Cursor.CurrentRecordID());
  tree.InsertLeafEntry(Cursor.SessionID(), FKey.data(), reference.data());
}

// A missing entry is an error, so the index and the table cannot drift apart without notice.
void TQVNBTreeRecordIndex::DeleteRecord(TQVNIndexCursor& Cursor) {
  TQVNBTree& tree = Tree(20293);
  TWholeKeyCompareGuard whole(FKeyRef);
  MakeShortKey(Cursor.CurrentRecordBuffer());
  const TReference reference = EncodeReference(Cursor.CurrentRecordID());
  if (!tree.DeleteLeafEntry(Cursor.SessionID(), FKey.data(), reference.data()))
    throw EQVNException(QVNErrIndexDeleteEntryNotFound, "Index error: cannot delete entry. Entry not found");
}

// Full keys are built once per record and the batch is sorted into tree order, with equal keys
// ordered by record id, so the deletions walk the tree in order. On failure, the entries already
// deleted are inserted again in reverse order.
void TQVNBTreeRecordIndex::DeleteRecords(int32_t SessionID, std::span<const uint8_t* const> RecordBuffers,
                                         std::span<const TQVNPageItemID> RecordIDs) {
  CheckBatch(RecordBuffers, RecordIDs);
  TQVNBTree& tree = Tree(20293);
  TWholeKeyCompareGuard whole(FKeyRef);
  // Each record's full key once; the order of the keys is the order of the
  // entries in the tree (equal keys by record id).
  const size_t count = RecordIDs.size();
  const auto keySize = static_cast<size_t>(FKeyRef.FullKeySize());
  std::vector<uint8_t> keys(keySize * count);
  for (size_t i = 0; i < count; ++i)
    FKeyRef.MakeFullKeyFromRecordBuffer(RecordBuffers[i], keys.data() + i * keySize);
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t A, size_t B) {
    const int byKey = FKeyRef.CompareFullKeys(keys.data() + A * keySize, keys.data() + B * keySize);
    return byKey != 0 ? byKey < 0 : RecordIDs[A] < RecordIDs[B];
  });
  size_t done = 0;
  try {
    for (; done < count; ++done) {
      const size_t i = order[done];
      MakeShortKey(RecordBuffers[i]);
      const TReference reference = EncodeReference(RecordIDs[i]);
      if (!tree.DeleteLeafEntry(SessionID, FKey.data(), reference.data()))
        throw EQVNException(QVNErrIndexDeleteEntryNotFound,
                            "Index error: cannot delete entry. Entry not found");
    }
  } catch (...) {
    // k counts down from done - 1 to 0, so with done = 3 the records at order positions 2, 1 and 0
    // go back.
    for (size_t k = done; k-- > 0;) {
      QVNUndoQuietly([&] {
        MakeShortKey(RecordBuffers[order[k]]);
        const TReference reference = EncodeReference(RecordIDs[order[k]]);
        tree.InsertLeafEntry(SessionID, FKey.data(), reference.data());
      });
    }
    throw;
  }
}

// When the indexed columns differ, the entry under the edit buffer's key is deleted before the new
// record is stored, and an entry under the current buffer's key is inserted after it; both use the
// same record id. When they do not differ, both phases do nothing.
void TQVNBTreeRecordIndex::UpdateRecord(TQVNIndexCursor& Cursor, bool BeforeNewRecordIsStored) {
  TQVNBTree& tree = Tree(20293);
  if (SameIndexedBytes(FKeyRef, Cursor.EditRecordBuffer(), Cursor.CurrentRecordBuffer()) ||
      CompareRecordBuffersByIndex(Cursor.EditRecordBuffer(), Cursor.CurrentRecordBuffer(),
                                  FKeyRef.PartCount()) == 0)
    return;
  TWholeKeyCompareGuard whole(FKeyRef);
  const TReference reference = EncodeReference(Cursor.CurrentRecordID());
  if (BeforeNewRecordIsStored) {
    MakeShortKey(Cursor.EditRecordBuffer());
    if (!tree.DeleteLeafEntry(Cursor.SessionID(), FKey.data(), reference.data()))
      throw EQVNException(QVNErrIndexUpdateEntryNotFound,
                          "Index error: cannot delete entry. Entry not found");
  } else {
    MakeShortKey(Cursor.CurrentRecordBuffer());
    tree.InsertLeafEntry(Cursor.SessionID(), FKey.data(), reference.data());
  }
}

// The guard makes sure the check compares whole keys, whatever comparison an earlier operation
// left behind.
void TQVNBTreeRecordIndex::CheckIntegrity(int32_t SessionID) {
  TWholeKeyCompareGuard whole(FKeyRef);
  Tree(20119).CheckIntegrity(SessionID);
}

}  // namespace qvn
