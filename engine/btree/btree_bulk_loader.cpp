/*
 * Builds a B-tree from entries gathered in one flat buffer, each a short key followed by its
 * reference. Build drives the rest in a fixed order: ChoosePartOrders picks how each key part is
 * compared, MakeSortBytes computes the sort bytes that choice calls for, PrefixOf packs the first
 * part into a 64-bit number compared before anything else, and CompareEntries settles equal
 * prefixes. The sorted entry numbers in FOrder feed the fill callbacks of WriteLevel, which writes
 * the leaves and then the node levels, bottom up, beneath the existing root.
 */
#include "engine/btree/btree_bulk_loader.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/base/little_endian.h"
#include "engine/btree/btree_errors.h"
#include "engine/errors/exceptions.h"

namespace qvn {

namespace {

bool IsTextPart(const TQVNKeyPart& Part) { return IsStringBaseType(Part.DataType); }

// The bytes of a part's value as the key holds them (after the NULL marker).
int32_t StoredSize(const TQVNKeyPart& Part) { return Part.ShortSize - Part.AddedSize - 1; }

bool IsInt32Value(const TQVNKeyPart& Part) {
  return Part.DataType == bftSignedInt32 || Part.DataType == bftDate || Part.DataType == bftTime;
}

// Primary ranks of the plain characters in the collation's order: the space,
// then the digits, then the letters, a letter's capital with it.
uint8_t PlainRank(uint32_t C) {
  // Ranks start at 1, so the 0 that QVNPlainTextSortBytes puts after the ranks sorts below any
  // rank. A 0 returned here marks a character without a rank. Example: ' ' is 1, '7' is 9, and 'c'
  // and 'C' are both 14.
  if (C == ' ') return 1;
  if (C >= '0' && C <= '9') return static_cast<uint8_t>(2 + (C - '0'));
  if (C >= 'a' && C <= 'z') return static_cast<uint8_t>(12 + (C - 'a'));
  if (C >= 'A' && C <= 'Z') return static_cast<uint8_t>(12 + (C - 'A'));
  return 0;
}

}  // namespace

// Length counts bytes even for wide text, which is read as little-endian 16-bit units. Out may
// already hold other parts' bytes, and a failure removes only what this call appended. Example:
// case-sensitive "Ab" appends 12 13 0 1 0 and "ab" appends 12 13 0 0 0, so "ab" comes first. "A"
// gives 12 0 1, which sorts before both because its 0 meets their 13.
bool QVNPlainTextSortBytes(const uint8_t* Text, size_t Length, bool Wide, bool IgnoreCase,
                           std::vector<uint8_t>& Out) {
  const size_t count = Wide ? Length / 2 : Length;
  const size_t start = Out.size();
  for (size_t i = 0; i < count; ++i) {
    const uint32_t c = Wide ? GetLE<uint16_t>(Text + 2 * i) : Text[i];
    const uint8_t rank = PlainRank(c);
    if (rank == 0) {
      Out.resize(start);
      return false;
    }
    Out.push_back(rank);
  }
  if (IgnoreCase) return true;
  // Letters, digits and spaces differ first by their primary ranks; texts of
  // equal ranks by case, position by position, the small letter first.
  Out.push_back(0);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t c = Wide ? GetLE<uint16_t>(Text + 2 * i) : Text[i];
    Out.push_back(c >= 'A' && c <= 'Z' ? 1 : 0);
  }
  return true;
}

TQVNBTreeBulkLoader::TQVNBTreeBulkLoader(TQVNBTreeKeyRef& KeyRef, TQVNBTree& Tree, size_t MemoryLimit)
    : LKeyRef(KeyRef),
      LTree(Tree),
      FMemoryLimit(MemoryLimit),
      FKeySize(KeyRef.ShortKeySize()),
      FReferenceSize(KeyRef.ReferenceSize()),
      FEntrySize(static_cast<size_t>(FKeySize + FReferenceSize)) {}

// Both limits are checked before FEntries grows, so a refusal leaves the gathered entries as they
// were. Example: the default 256 MiB limit lets the entries take up to 128 MiB. The count stays
// below INT32_MAX, so entry numbers fit the uint32 indexes of the sort.
bool TQVNBTreeBulkLoader::Add(const uint8_t* Key, const uint8_t* Reference) {
  // The sort needs about as much again for its order and sort bytes.
  const size_t size = FEntries.size();
  if ((size + FEntrySize) * 2 > FMemoryLimit || Count() >= INT32_MAX) return false;
  FEntries.resize(size + FEntrySize);
  std::memcpy(FEntries.data() + size, Key, static_cast<size_t>(FKeySize));
  std::memcpy(FEntries.data() + size + FKeySize, Reference, static_cast<size_t>(FReferenceSize));
  return true;
}

// ---- order ------------------------------------------------------------------------

void TQVNBTreeBulkLoader::ChoosePartOrders() {
  // Starting from poKeyRef means the early return below leaves this text part and all later parts,
  // numeric ones too, to the key reference.
  FPartOrders.assign(LKeyRef.Parts.size(), poKeyRef);
  for (size_t i = 0; i < LKeyRef.Parts.size(); ++i) {
    const TQVNKeyPart& part = LKeyRef.Parts[i];
    if (!IsTextPart(part)) {
      FPartOrders[i] = poValue;
      continue;
    }
    // A text part orders by sort bytes only when every value has them; the
    // first part without them leaves the rest to the key reference.
    const bool wide = IsWideStringBaseType(part.DataType);
    std::vector<uint8_t> scratch;
    bool plain = true;
    // Only values whose marker byte is 0 hold text, so NULLs neither need sort bytes nor block
    // them. The loop ends at the first value that is not plain.
    for (uint32_t e = 0; plain && e < static_cast<uint32_t>(Count()); ++e) {
      const uint8_t* value = KeyOf(e) + part.OffsetInShortKeyBuffer;
      if (value[0] != 0) continue;
      scratch.clear();
      const int32_t size = StoredSize(part);
      size_t length = 0;
      if (wide) {
        while (length + 1 < static_cast<size_t>(size) && GetLE<uint16_t>(value + 1 + length) != 0)
          length += 2;
      } else {
        length = strnlen(reinterpret_cast<const char*>(value + 1), static_cast<size_t>(size));
      }
      plain = QVNPlainTextSortBytes(value + 1, length, wide, part.CaseInsensitive, scratch);
    }
    if (!plain) return;
    FPartOrders[i] = poSortBytes;
  }
}

// Each entry gets one (start, end) pair in FSortBytesAt per sort-byte part, in part order, so the
// k-th pair of entry e sits at (e * FSortBytesParts + k) * 2. A NULL gets an empty pair. The
// result of QVNPlainTextSortBytes is not checked here because ChoosePartOrders already found every
// value plain.
void TQVNBTreeBulkLoader::MakeSortBytes() {
  FSortBytesParts = static_cast<int32_t>(std::count(FPartOrders.begin(), FPartOrders.end(), poSortBytes));
  if (FSortBytesParts == 0) return;
  const auto count = static_cast<uint32_t>(Count());
  FSortBytesAt.reserve(size_t{count} * FSortBytesParts * 2);
  // At most two bytes per character and one more per part; memory reserved
  // but never written costs nothing.
  size_t most = 0;
  for (size_t i = 0; i < LKeyRef.Parts.size(); ++i)
    if (FPartOrders[i] == poSortBytes) most += 2 * static_cast<size_t>(StoredSize(LKeyRef.Parts[i])) + 1;
  FSortBytes.reserve(size_t{count} * most);
  for (uint32_t e = 0; e < count; ++e) {
    for (size_t i = 0; i < LKeyRef.Parts.size(); ++i) {
      if (FPartOrders[i] != poSortBytes) continue;
      const TQVNKeyPart& part = LKeyRef.Parts[i];
      const uint8_t* value = KeyOf(e) + part.OffsetInShortKeyBuffer;
      FSortBytesAt.push_back(static_cast<uint32_t>(FSortBytes.size()));
      if (value[0] == 0) {
        const bool wide = IsWideStringBaseType(part.DataType);
        const int32_t size = StoredSize(part);
        size_t length = 0;
        if (wide) {
          while (length + 1 < static_cast<size_t>(size) && GetLE<uint16_t>(value + 1 + length) != 0)
            length += 2;
        } else {
          length = strnlen(reinterpret_cast<const char*>(value + 1), static_cast<size_t>(size));
        }
        QVNPlainTextSortBytes(value + 1, length, wide, part.CaseInsensitive, FSortBytes);
      }
      FSortBytesAt.push_back(static_cast<uint32_t>(FSortBytes.size()));
    }
  }
}

// Encodes the first part as CompareEntries orders it. A sort-byte part becomes a 1 in the top byte
// with its first 7 sort bytes below, zero-padded. An uncut 4-byte integer part becomes a 1 in the
// top byte with its value below, sign bit flipped so that unsigned order matches signed order (-1
// becomes 0x7FFFFFFF, 0 becomes 0x80000000). Any other first part gives every entry 0, leaving the
// order wholly to CompareEntries.
uint64_t TQVNBTreeBulkLoader::PrefixOf(uint32_t Entry) const {
  if (FPartOrders.empty()) return 0;
  const TQVNKeyPart& part = LKeyRef.Parts[0];
  const uint8_t* value = KeyOf(Entry) + part.OffsetInShortKeyBuffer;
  // NULL sorts before every value: 0, the values from 1 << 56 up.
  uint64_t prefix = 0;
  if (FPartOrders[0] == poSortBytes) {
    if (value[0] == 0) {
      const uint32_t from = FSortBytesAt[size_t{Entry} * FSortBytesParts * 2];
      const uint32_t to = FSortBytesAt[size_t{Entry} * FSortBytesParts * 2 + 1];
      prefix = uint64_t{1} << 56;
      for (uint32_t k = 0; k < 7; ++k)
        if (from + k < to) prefix |= uint64_t{FSortBytes[from + k]} << (8 * (6 - k));
    }
  } else if (FPartOrders[0] == poValue && IsInt32Value(part) && part.AddedSize == 0) {
    if (value[0] == 0) {
      int32_t v;
      std::memcpy(&v, value + 1, 4);
      prefix = (uint64_t{1} << 56) | (static_cast<uint32_t>(v) ^ 0x80000000u);
    }
  } else {
    return 0;
  }
  // Inverting all bits reverses the order, so in a descending part a NULL (0, now all ones) comes
  // last, matching the negated result in CompareEntries.
  return part.Descending ? ~prefix : prefix;
}

// Compares part by part and returns at the first difference. A part may be left to the key
// reference, or a cut part may compare equal and still differ past the cut; in either case
// CompareShortKeys judges the whole keys, and since every earlier part compared equal, that
// decides from this part on. Keys found equal leave the order to the references.
int TQVNBTreeBulkLoader::CompareEntries(uint32_t Entry1, uint32_t Entry2, int32_t SessionID) const {
  const uint8_t* key1 = KeyOf(Entry1);
  const uint8_t* key2 = KeyOf(Entry2);
  const uint8_t* reference1 = ReferenceOf(Entry1);
  const uint8_t* reference2 = ReferenceOf(Entry2);
  const int32_t count = std::min(LKeyRef.CompareFieldCount(), LKeyRef.PartCount());
  int32_t sortBytesPart = 0;
  bool byKeyRef = false;
  for (int32_t i = 0; i < count && !byKeyRef; ++i) {
    const TQVNKeyPart& part = LKeyRef.Parts[static_cast<size_t>(i)];
    const TPartOrder order = FPartOrders[static_cast<size_t>(i)];
    if (order == poKeyRef) {
      byKeyRef = true;
      break;
    }
    const uint8_t* v1 = key1 + part.OffsetInShortKeyBuffer;
    const uint8_t* v2 = key2 + part.OffsetInShortKeyBuffer;
    int r;
    // A non-zero marker byte means NULL, which comes before any value. Two NULLs are equal, and
    // the next part decides.
    if (v1[0] != 0 || v2[0] != 0) {
      r = v1[0] != 0 && v2[0] != 0 ? 0 : (v1[0] != 0 ? -1 : 1);
    } else if (order == poSortBytes) {
      // sortBytesPart counts the sort-byte parts passed so far, matching the order in which
      // MakeSortBytes stored their pairs.
      const size_t at1 = (size_t{Entry1} * FSortBytesParts + sortBytesPart) * 2;
      const size_t at2 = (size_t{Entry2} * FSortBytesParts + sortBytesPart) * 2;
      const size_t n1 = FSortBytesAt[at1 + 1] - FSortBytesAt[at1];
      const size_t n2 = FSortBytesAt[at2 + 1] - FSortBytesAt[at2];
      r = std::memcmp(FSortBytes.data() + FSortBytesAt[at1], FSortBytes.data() + FSortBytesAt[at2],
                      std::min(n1, n2));
      if (r == 0) r = n1 < n2 ? -1 : (n1 > n2 ? 1 : 0);
      r = r < 0 ? -1 : (r > 0 ? 1 : 0);
      // Equal cut texts may still differ beyond the cut.
      if (r == 0 && part.AddedSize != 0) byKeyRef = true;
    } else {
      r = CompareKeyPartValues(part, v1, v2, StoredSize(part), -1);
      if (r == 0 && part.AddedSize != 0) byKeyRef = true;
    }
    if (order == poSortBytes) ++sortBytesPart;
    if (byKeyRef) break;
    if (part.Descending) r = -r;
    if (r != 0) return r;
  }
  if (byKeyRef) {
    const int r = LKeyRef.CompareShortKeys(key1, key2, reference2, reference1, SessionID, true);
    if (r != 0) return r;
  }
  return TQVNBTreeKeyRef::CompareReferences(reference1, reference2, FReferenceSize);
}

// ---- pages ------------------------------------------------------------------------

void TQVNBTreeBulkLoader::PrepareHeader(TQVNBTreePage& Page, bool Leaf, bool Root) {
  // The header every index page of this key carries (see InitAsRoot).
  uint8_t* data = Page.PageData();
  data[10] = 1;
  PutLE<uint16_t>(data + 12, static_cast<uint16_t>(FKeySize));
  Page.SetIsRoot(Root);
  Page.SetIsLeaf(Leaf);
  Page.SetEntryCount(0);
}

// Pages are filled left to right and linked to their neighbours. Example: 250 entries at a
// capacity of 100 need 3 pages, holding entries 0 to 83, 83 to 166 and 166 to 250, that is 83, 83
// and 84.
template <typename TFill>
void TQVNBTreeBulkLoader::WriteLevel(int32_t SessionID, bool Leaf, int64_t Count,
                                     std::vector<uint8_t>& ParentKeys, std::vector<int32_t>& ParentPages,
                                     TFill FillPage) {
  const int32_t entrySize = FKeySize + (Leaf ? FReferenceSize : QVNNodeReferenceSize);
  const int32_t capacity = (LTree.PageManager().PageDataSize() - QVNBTreeHeaderSize) / entrySize;
  const int64_t pages = (Count + capacity - 1) / capacity;
  ParentKeys.clear();
  ParentPages.clear();
  ParentKeys.reserve(static_cast<size_t>(pages * FKeySize));
  ParentPages.reserve(static_cast<size_t>(pages));
  // The entries are spread evenly, so no page but the root is less than half full.
  auto previous = std::make_unique<TQVNBTreePage>(LKeyRef, LTree.PageManager());
  auto current = std::make_unique<TQVNBTreePage>(LKeyRef, LTree.PageManager());
  for (int64_t p = 0; p < pages; ++p) {
    const int64_t from = Count * p / pages;
    const int64_t to = Count * (p + 1) / pages;
    current->AddIndexPage(SessionID);
    PrepareHeader(*current, Leaf, false);
    FillPage(*current, from, static_cast<int32_t>(to - from));
    current->SetEntryCount(static_cast<int32_t>(to - from));
    if (p > 0) {
      current->SetLeftPageNo(previous->PageNo());
      previous->SetRightPageNo(current->PageNo());
      previous->SetIsDirty(true);
    }
    current->SetIsDirty(true);
    // The first key is read back from the filled page, so it is the smallest key of this page's
    // subtree.
    ParentKeys.insert(ParentKeys.end(), current->GetPKey(0), current->GetPKey(0) + FKeySize);
    ParentPages.push_back(current->PageNo());
    previous->PutIndexPage();
    std::swap(previous, current);
  }
  previous->PutIndexPage();
}

// Sorting runs in its own block so the sort items are gone before any page is written. The sort
// bytes are cleared because FOrder now holds the order.
void TQVNBTreeBulkLoader::Build(int32_t SessionID) {
  const auto count = static_cast<uint32_t>(Count());
  if (count == 0) return;
  {
    ChoosePartOrders();
    MakeSortBytes();
    std::vector<TSortItem> items(count);
    for (uint32_t e = 0; e < count; ++e) items[e] = {PrefixOf(e), e};
    std::sort(items.begin(), items.end(), [&](const TSortItem& A, const TSortItem& B) {
      if (A.Prefix != B.Prefix) return A.Prefix < B.Prefix;
      return CompareEntries(A.Entry, B.Entry, SessionID) < 0;
    });
    FOrder.resize(count);
    for (uint32_t k = 0; k < count; ++k) FOrder[k] = items[k].Entry;
  }
  FSortBytes = {};
  FSortBytesAt = {};

  TQVNBTreePage root(LKeyRef, LTree.PageManager());
  root.GetIndexPage(SessionID, LTree.RootPageNo());
  if (!root.IsLeaf() || root.EntryCount() != 0)
    RaiseIndexIntegrityError(QVNErrIndexIntegrity, root.PageNo(), root.EntryCount());
  const int32_t dataSize = LTree.PageManager().PageDataSize() - QVNBTreeHeaderSize;
  const int32_t leafCapacity = dataSize / (FKeySize + FReferenceSize);
  const int32_t nodeCapacity = dataSize / (FKeySize + QVNNodeReferenceSize);

  auto fillLeaf = [&](TQVNBTreePage& Page, int64_t From, int32_t N) {
    for (int32_t i = 0; i < N; ++i) {
      const uint32_t entry = FOrder[static_cast<size_t>(From + i)];
      uint8_t* at = Page.GetPKey(i);
      std::memcpy(at, KeyOf(entry), static_cast<size_t>(FKeySize));
      std::memcpy(at + FKeySize, ReferenceOf(entry), static_cast<size_t>(FReferenceSize));
    }
  };
  // When all entries fit one leaf, the root becomes that leaf and no page is added.
  if (count <= static_cast<uint32_t>(leafCapacity)) {
    fillLeaf(root, 0, static_cast<int32_t>(count));
    root.SetEntryCount(static_cast<int32_t>(count));
    root.SetIsDirty(true);
    return;
  }

  std::vector<uint8_t> keys, childKeys;
  std::vector<int32_t> pages, childPages;
  WriteLevel(SessionID, true, count, keys, pages, fillLeaf);
  // Each level up has an entry per page below: the first key of that page's
  // subtree and its page number.
  auto fillNode = [&](TQVNBTreePage& Page, int64_t From, int32_t N) {
    for (int32_t i = 0; i < N; ++i) {
      uint8_t* at = Page.GetPKey(i);
      std::memcpy(at, childKeys.data() + (From + i) * FKeySize, static_cast<size_t>(FKeySize));
      PutLE<int32_t>(at + FKeySize, childPages[static_cast<size_t>(From + i)]);
    }
  };
  // Levels are added until the root can hold an entry for each page below. Example: leaf capacity
  // 100, node capacity 200 and 50,000 entries give 500 leaves, one node level of 3 pages, and a
  // root with 3 entries.
  while (pages.size() > static_cast<size_t>(nodeCapacity)) {
    // The swaps hand the finished level to fillNode, which reads childKeys and childPages by
    // reference, and reuse the old vectors for the next level.
    childKeys.swap(keys);
    childPages.swap(pages);
    WriteLevel(SessionID, false, static_cast<int64_t>(childPages.size()), keys, pages, fillNode);
  }
  childKeys.swap(keys);
  childPages.swap(pages);
  root.SetIsLeaf(false);
  fillNode(root, 0, static_cast<int32_t>(childPages.size()));
  root.SetEntryCount(static_cast<int32_t>(childPages.size()));
  root.SetIsDirty(true);
}

}  // namespace qvn
