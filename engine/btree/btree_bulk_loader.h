#pragma once
// Fills an empty B-tree with many entries at once: the entries are gathered,
// sorted in the tree's own key order and written level by level from the
// leaves up, each page filled once and never split.
//
// The order is the one the tree's key reference gives (CompareShortKeys with
// full keys allowed, equal keys by reference), so the tree is the one that
// inserting the entries one by one would hold, only with fuller pages. To
// spare the collation at every comparison, a text part whose values are all
// plain letters, digits and spaces gets a byte string per value that sorts
// like the collation; wherever those strings cannot settle an order, the key
// reference's comparison does.

#include <cstdint>
#include <vector>

#include "engine/btree/btree_page.h"
#include "engine/btree/key_ref.h"

namespace qvn {

class TQVNBTreeBulkLoader {
 public:
  // The gathered entries may take this many bytes before Add refuses more.
  static constexpr size_t DefaultMemoryLimit = size_t{256} << 20;

  TQVNBTreeBulkLoader(TQVNBTreeKeyRef& KeyRef, TQVNBTree& Tree, size_t MemoryLimit = DefaultMemoryLimit);

  // Gathers one entry (a short key and a reference of the key reference's
  // sizes). False, and nothing gathered, when the memory limit would be
  // passed: the caller then fills the tree another way.
  bool Add(const uint8_t* Key, const uint8_t* Reference);
  int64_t Count() const { return static_cast<int64_t>(FEntries.size() / FEntrySize); }

  // Writes the gathered entries into the tree, whose root must be an empty
  // leaf; the root keeps its page number.
  void Build(int32_t SessionID);

 private:
  // How the entries' order is found, part by part.
  enum TPartOrder : uint8_t {
    poValue,      // the part's values compared directly (numbers, dates, ...)
    poSortBytes,  // the text's sort bytes; equal bytes mean equal texts
    poKeyRef      // the key reference's comparison of the whole key from here on
  };
  struct TSortItem {
    uint64_t Prefix;  // the first part's order in 8 bytes, when it tells
    uint32_t Entry;
  };

  const uint8_t* KeyOf(uint32_t Entry) const { return FEntries.data() + size_t{Entry} * FEntrySize; }
  const uint8_t* ReferenceOf(uint32_t Entry) const { return KeyOf(Entry) + FKeySize; }
  void ChoosePartOrders();
  void MakeSortBytes();
  uint64_t PrefixOf(uint32_t Entry) const;
  int CompareEntries(uint32_t Entry1, uint32_t Entry2, int32_t SessionID) const;
  // Writes a level of pages holding Count entries; each page's first key and
  // page number go to Parents. FillPage(Page, From, Count) writes the entries.
  template <typename TFill>
  void WriteLevel(int32_t SessionID, bool Leaf, int64_t Count, std::vector<uint8_t>& ParentKeys,
                  std::vector<int32_t>& ParentPages, TFill FillPage);
  void PrepareHeader(TQVNBTreePage& Page, bool Leaf, bool Root);

  TQVNBTreeKeyRef& LKeyRef;
  TQVNBTree& LTree;
  size_t FMemoryLimit;
  int32_t FKeySize;
  int32_t FReferenceSize;
  size_t FEntrySize;
  // The gathered entries, each its key and then its reference.
  std::vector<uint8_t> FEntries;
  std::vector<TPartOrder> FPartOrders;
  // Sort bytes of every poSortBytes part of every entry: offsets into
  // FSortBytes, one pair (start, end) per entry and such part.
  std::vector<uint8_t> FSortBytes;
  std::vector<uint32_t> FSortBytesAt;
  int32_t FSortBytesParts = 0;
  std::vector<uint32_t> FOrder;
};

// The collation's order of a text made only of ASCII letters, digits and
// spaces as bytes that compare like it (memcmp, the shorter first when one
// begins the other): the characters' primary ranks, a 0, then each
// character's case (IgnoreCase: the ranks alone). False for any other text.
bool QVNPlainTextSortBytes(const uint8_t* Text, size_t Length, bool Wide, bool IgnoreCase,
                           std::vector<uint8_t>& Out);

}  // namespace qvn
