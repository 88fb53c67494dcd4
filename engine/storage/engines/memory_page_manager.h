#pragma once
// Index pages of memory tables: 4096-byte pages without a header, each kept in
// its own zeroed block for as long as the manager lives, and every page stays
// in the shared cache (nothing is evicted). A page object points
// straight at its block (it does not own it), so reading a page costs no copy.
// Freed page numbers are reused lowest first.
//
// Stream form (little-endian), for saving a memory table's indexes:
//   4 bytes  Int32 allocated page count
//   4 bytes  Int32 last allocated page number (-1 before the first)
//   4 bytes  Int32 allocation step
//   2 bytes  Word page size
//   2 bytes  Word page header size
//   4 bytes  Int32 page count
//   the allocation bits (bits array stream form)
//   4096 bytes for each allocated page, in page number order

#include <cstdint>
#include <vector>

#include "engine/base/memory_manager.h"
#include "engine/core/meta/bits_array.h"
#include "engine/storage/file/page_manager.h"

namespace qvn {

namespace platform {
class TStream;
}

class TQVNMemoryPageManager : public TQVNPageManager {
 public:
  static constexpr uint16_t MemoryPageSize = 4096;
  static constexpr int32_t AllocateBy = 50;

  TQVNMemoryPageManager();

  int32_t AllocatedPageCount() const { return FAllocatedPageCount; }
  int32_t LastAllocatedPageNo() const { return FLastAllocatedPageNo; }
  bool IsPageAllocated(int32_t PageNo) const;

  void SaveToStream(platform::TStream& Stream) const;
  // Replaces every page with those of the stream; a stream that is short or
  // does not agree with itself fails and leaves the manager as it was.
  void LoadFromStream(platform::TStream& Stream);

 protected:
  // The temporary page manager keeps its memory pages in one of these.
  friend class TQVNTemporaryPageManager;

  void InternalAddPage(TQVNPage& Page) override;
  void InternalRemovePage(int32_t PageNo) override;
  bool InternalReadPage(TQVNPage& Page) override;
  void InternalWritePage(TQVNPage& Page) override;

 private:
  // The block of a page number, allocated zeroed on first need.
  uint8_t* Block(int32_t PageNo);

  TQVNBitsArray FAllocatedPageMap;
  int32_t FAllocatedPageCount = 0;
  int32_t FLastAllocatedPageNo = -1;
  std::vector<TQVNMemoryBuffer> FDataPtrs;  // one block per page number in use so far
};

}  // namespace qvn
