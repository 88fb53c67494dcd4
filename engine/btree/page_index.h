#pragma once
// The page indexes of a table: B+-trees over the table's own pages.
//
// One leaf entry per indexed page: the key is the page number (signed 32-bit),
// the 2-byte reference is a 16-bit count, little-endian. The record page index
// counts the records on each record page, the BLOB page index the bytes
// allocated on each BLOB page. The tree pages are ordinary index pages in the
// table's page manager, so the index lives as long as its root page number.
//
// A count never passes 65535: an add that would carry it further is refused as
// a full page, and a removal larger than the stored count is refused rather
// than wrapped.

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/btree/btree_errors.h"
#include "engine/btree/btree_page.h"
#include "engine/btree/key_path.h"
#include "engine/btree/key_ref.h"
#include "engine/storage/file/page_manager.h"

namespace qvn {

// The largest count an entry can hold.
inline constexpr int32_t QVNMaxPageIndexCount = 0xFFFF;

class TQVNBTreePageIndex {
 public:
  explicit TQVNBTreePageIndex(TQVNPageManager& PageManager) : LPageManager(PageManager) {}
  virtual ~TQVNBTreePageIndex() = default;
  TQVNBTreePageIndex(const TQVNBTreePageIndex&) = delete;
  TQVNBTreePageIndex& operator=(const TQVNBTreePageIndex&) = delete;

  // Whether a page whose stored count is Count can take Size more units.
  virtual bool HasRoom(int32_t Count, int32_t Size) const = 0;

  // A new empty tree (one root leaf); its page number becomes the root.
  void CreateIndex(int32_t SessionID);
  // Frees every page of the tree; the index has no tree afterwards. Nothing
  // to do when it has none.
  void DropIndex(int32_t SessionID);
  // Frees every page but the root, which becomes an empty leaf again.
  void EmptyIndex(int32_t SessionID);
  // Works on the tree whose root page is RootPageNo (-1: no tree).
  void OpenIndex(int32_t RootPageNo) { FRootPageNo = RootPageNo; }
  // Raises the tree's integrity errors.
  void CheckIntegrity(int32_t SessionID);
  // Levels of the tree (1: the root is a leaf).
  int32_t Depth(int32_t SessionID);

  int32_t RootPageNo() const { return FRootPageNo; }
  int32_t MaxRecordsOnPage() const { return FMaxRecordsOnPage; }
  void SetMaxRecordsOnPage(int32_t Value) { FMaxRecordsOnPage = Value; }
  TQVNPageManager& PageManager() const { return LPageManager; }

 protected:
  // Raises "Invalid page number" with Code when the index has no tree.
  void CheckTree(int32_t Code) const;
  TQVNBTree Tree() { return TQVNBTree(FKeyRef, LPageManager, FRootPageNo); }
  // The path to PageNo's entry; false when the page is not indexed.
  bool FindPage(int32_t SessionID, int32_t PageNo, TQVNKeyPath& KeyPath);
  uint16_t ReadCount(int32_t SessionID, const TQVNKeyPath& KeyPath);
  // Looks at the last leaf page from its end, then the first from its start,
  // for an entry whose count takes Size more.
  bool FindPageWithRoom(int32_t SessionID, int32_t Size, int32_t& PageNo);
  // Adds Amount to PageNo's count, indexing the page when it is not yet.
  void AddToPage(int32_t SessionID, int32_t PageNo, int32_t Amount);
  // Sets the count of an indexed page; 0 removes its entry.
  void SetPageCount(int32_t SessionID, int32_t PageNo, const TQVNKeyPath& KeyPath, int32_t NewCount);
  // Visits the entries in page order until Visit answers true; answers whether it did.
  bool WalkEntries(int32_t SessionID, const std::function<bool(int32_t PageNo, uint16_t Count)>& Visit);

  int32_t FRootPageNo = -1;
  TQVNPageKeyRef FKeyRef;
  TQVNPageManager& LPageManager;
  int32_t FMaxRecordsOnPage = 0;
};

// The record pages of a table with the number of records on each.
class TQVNBTreeRecordPageIndex : public TQVNBTreePageIndex {
 public:
  using TQVNBTreePageIndex::TQVNBTreePageIndex;

  // Room for Size more records without passing FMaxRecordsOnPage.
  bool HasRoom(int32_t Count, int32_t Size) const override;

  bool FindPageForNewRecord(int32_t SessionID, int32_t& PageNo);
  // "Cannot add data item to page. Page is full" when the page has no room.
  void AddRecord(int32_t SessionID, int32_t PageNo, int32_t AddCount);
  // NewItemCount records remain on the page; 0 takes the page out of the index.
  void DeleteRecord(int32_t SessionID, int32_t PageNo, int32_t NewItemCount);

  bool GetFirstRecordPage(int32_t SessionID, int32_t& PageNo);
  bool GetLastRecordPage(int32_t SessionID, int32_t& PageNo);
  // CurrentPageNo must be indexed; false when it is the last (first) page.
  bool GetNextRecordPage(int32_t SessionID, int32_t CurrentPageNo, int32_t& NextPageNo);
  bool GetPriorRecordPage(int32_t SessionID, int32_t CurrentPageNo, int32_t& PriorPageNo);
  // The first indexed page above PageNo (Next) or the last one below it;
  // PageNo itself need not be indexed (its last record may be gone).
  bool GetRecordPageBeyond(int32_t SessionID, int32_t PageNo, bool Next, int32_t& FoundPageNo);
  // Whether PageNo is listed.
  bool IsRecordPage(int32_t SessionID, int32_t PageNo);
  // Replaces Pages with the indexed pages above PageNo (which need not be
  // indexed) that share the index leaf of the first of them, in page order:
  // a walk in page order takes one descent per leaf instead of one per
  // page. False, with Pages empty, when no page lies above PageNo.
  bool GetRecordPagesBeyond(int32_t SessionID, int32_t PageNo, std::vector<int32_t>& Pages);

  // RecNo and RecNoOnPage count from 0 over the records in page order.
  void GetRecordByRecNo(int32_t SessionID, int32_t& PageNo, int32_t& RecNoOnPage, int32_t RecNo);
  void GetRecNoByRecord(int32_t SessionID, int32_t PageNo, int32_t& RecNo, int32_t RecNoOnPage);
  // The counts must add up to StoredRecordCount.
  void Validate(int32_t SessionID, int32_t StoredRecordCount);

 private:
  bool GetEdgeRecordPage(int32_t SessionID, bool Last, int32_t& PageNo);
  bool StepRecordPage(int32_t SessionID, int32_t CurrentPageNo, bool Next, int32_t& PageNo);
};

// The pages holding small BLOB data with the bytes allocated on each.
class TQVNBTreeBlobPageIndex : public TQVNBTreePageIndex {
 public:
  using TQVNBTreePageIndex::TQVNBTreePageIndex;

  // Room for Size more bytes below the page's data size less 2.
  bool HasRoom(int32_t Count, int32_t Size) const override;

  bool FindPageForNewBlob(int32_t SessionID, int32_t BlobSize, int32_t& PageNo);
  void AddBlob(int32_t SessionID, int32_t BlobSize, int32_t PageNo);
  // Gives BlobSize bytes of the page back; a page left with none leaves the index.
  void DeleteBlob(int32_t SessionID, int32_t BlobSize, int32_t PageNo);
  // The bytes allocated on the page; -1 when it is not indexed.
  int32_t GetBlobPageAllocatedSpace(int32_t SessionID, int32_t PageNo);
};

}  // namespace qvn
