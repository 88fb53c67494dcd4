#pragma once
// A page manager whose "storage" is a map of page images, for tests of code
// that works through any page manager (internal files, free space, B-trees).

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "engine/errors/exceptions.h"
#include "engine/storage/file/database_format.h"
#include "engine/storage/file/page_manager.h"

namespace qvn::test {

// Pages kept in memory by number, standing in for a file.
class TMemoryPageManager : public TQVNPageManager {
 public:
  explicit TMemoryPageManager(uint16_t PageSize = 128) { SetPageSizes(PageSize, QVNPageHeaderSize); }

  std::map<int32_t, std::vector<uint8_t>> Stored;
  std::set<int32_t> Allocated;
  std::vector<int32_t> Freed;
  std::set<int32_t> Unreadable;
  int32_t NextPageNo = 0;
  int Reads = 0;
  int Writes = 0;

  void Store(int32_t PageNo, uint16_t Type, uint8_t Fill) {
    std::vector<uint8_t> bytes(PageSize(), Fill);
    TQVNDiskPageHeader header;
    header.PageType = Type;
    EncodePageHeader(header, std::span<uint8_t, QVNPageHeaderSize>(bytes.data(), QVNPageHeaderSize));
    Stored[PageNo] = bytes;
    Allocated.insert(PageNo);
    NextPageNo = std::max(NextPageNo, PageNo + 1);
  }
  uint8_t StoredData(int32_t PageNo) { return Stored.at(PageNo)[QVNPageHeaderSize]; }

 protected:
  void InternalAddPage(TQVNPage& Page) override {
    Page.SetPageNo(NextPageNo++);
    Allocated.insert(Page.PageNo());
    Page.AllocPageBuffer();
  }
  void InternalRemovePage(int32_t PageNo) override {
    if (Allocated.erase(PageNo) == 0) throw EQVNException(1, "page freed twice");
    Stored.erase(PageNo);
    Freed.push_back(PageNo);
  }
  bool InternalReadPage(TQVNPage& Page) override {
    ++Reads;
    if (Page.PageBuffer() == nullptr) Page.AllocPageBuffer();
    auto it = Stored.find(Page.PageNo());
    if (it == Stored.end() || Unreadable.count(Page.PageNo())) return false;
    std::copy(it->second.begin(), it->second.end(), Page.PageBuffer());
    Page.SetReloaded(true);
    return true;
  }
  void InternalWritePage(TQVNPage& Page) override {
    ++Writes;
    Stored[Page.PageNo()].assign(Page.PageBuffer(), Page.PageBuffer() + PageSize());
  }
};

}  // namespace qvn::test
