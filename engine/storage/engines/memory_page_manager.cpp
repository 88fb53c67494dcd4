#include "engine/storage/engines/memory_page_manager.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/base/checked_arith.h"
#include "engine/core/meta/metadata_stream.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/engines/engines_errors.h"

namespace qvn {

namespace {
constexpr std::string_view SPageNotAllocated = "Page allocation not released";
constexpr std::string_view SDamagedPages = "Invalid memory pages stream. %s = %d";
}  // namespace

TQVNMemoryPageManager::TQVNMemoryPageManager() {
  SetPageSizes(MemoryPageSize, 0);
  // A cached page only points at its block, so keeping every page cached
  // costs a page object each; evicting would only buy reading it again (and
  // an eviction pass over the whole cache at every page put back).
  SetCacheCapacity(std::numeric_limits<int32_t>::max());
}

bool TQVNMemoryPageManager::IsPageAllocated(int32_t PageNo) const {
  return PageNo >= 0 && PageNo < FAllocatedPageMap.Size() && FAllocatedPageMap.GetBit(PageNo);
}

uint8_t* TQVNMemoryPageManager::Block(int32_t PageNo) {
  const size_t index = static_cast<size_t>(PageNo);
  if (index >= FDataPtrs.size())
    FDataPtrs.resize(std::max(index + 1, FDataPtrs.size() + static_cast<size_t>(AllocateBy)));
  if (FDataPtrs[index].Empty()) FDataPtrs[index] = TQVNMemoryBuffer(MemoryPageSize);
  return FDataPtrs[index].Data();
}

void TQVNMemoryPageManager::InternalAddPage(TQVNPage& Page) {
  int64_t pageNo = 0;
  if (!FAllocatedPageMap.FindBit(false, pageNo) || pageNo > FLastAllocatedPageNo) {
    pageNo = QVNCheckedAdd(FLastAllocatedPageNo, 1);
    if (pageNo >= FAllocatedPageMap.Size())
      FAllocatedPageMap.SetSize(QVNCheckedAdd<int64_t>(FAllocatedPageMap.Size(), AllocateBy));
  } else if (FAllocatedPageMap.GetBit(pageNo)) {
    throw EQVNException(QVNErrMemoryAddPageNotReleased, SPageNotAllocated);
  }
  const int32_t number = static_cast<int32_t>(pageNo);
  uint8_t* block = Block(number);
  // A reused block still holds the freed page's bytes; a new page starts zeroed.
  std::memset(block, 0, MemoryPageSize);
  FAllocatedPageMap.SetBit(number, true);
  ++FAllocatedPageCount;
  FLastAllocatedPageNo = std::max(FLastAllocatedPageNo, number);
  FPageCount = FLastAllocatedPageNo + 1;
  Page.SetPageNo(number);
  Page.SetPageBuffer(block);
}

void TQVNMemoryPageManager::InternalRemovePage(int32_t PageNo) {
  if (!IsPageAllocated(PageNo)) return;
  FAllocatedPageMap.SetBit(PageNo, false);
  --FAllocatedPageCount;
}

bool TQVNMemoryPageManager::InternalReadPage(TQVNPage& Page) {
  if (!IsPageAllocated(Page.PageNo()))
    throw EQVNException(QVNErrMemoryReadPageNotAllocated, SPageNotAllocated);
  Page.SetPageBuffer(Block(Page.PageNo()));
  return true;
}

void TQVNMemoryPageManager::InternalWritePage(TQVNPage& Page) {
  if (!IsPageAllocated(Page.PageNo()))
    throw EQVNException(QVNErrMemoryWritePageNotAllocated, SPageNotAllocated);
  uint8_t* block = Block(Page.PageNo());
  // A page that points at its block is already there; one that took a buffer
  // of its own (an enlarged page) is copied back.
  if (Page.PageBuffer() != block) std::memcpy(block, Page.PageBuffer(), MemoryPageSize);
}

void TQVNMemoryPageManager::SaveToStream(platform::TStream& Stream) const {
  TQVNMetadataWriter writer(Stream);
  writer.WriteInt32(FAllocatedPageCount, QVNErrMemoryPagesSave);
  writer.WriteInt32(FLastAllocatedPageNo, QVNErrMemoryPagesSave);
  writer.WriteInt32(AllocateBy, QVNErrMemoryPagesSave);
  const uint8_t sizes[4] = {static_cast<uint8_t>(FPageSize & 0xFF), static_cast<uint8_t>(FPageSize >> 8),
                            static_cast<uint8_t>(FPageHeaderSize & 0xFF),
                            static_cast<uint8_t>(FPageHeaderSize >> 8)};
  writer.WriteBytes(sizes, 4, QVNErrMemoryPagesSave);
  writer.WriteInt32(FPageCount, QVNErrMemoryPagesSave);
  FAllocatedPageMap.SaveToStream(writer);
  for (int32_t pageNo = 0; pageNo <= FLastAllocatedPageNo; ++pageNo)
    if (IsPageAllocated(pageNo))
      writer.WriteBytes(FDataPtrs[pageNo].Data(), MemoryPageSize, QVNErrMemoryPagesSave);
}

void TQVNMemoryPageManager::LoadFromStream(platform::TStream& Stream) {
  TQVNMetadataReader reader(Stream);
  const int32_t allocatedCount = reader.ReadInt32(QVNErrMemoryPagesLoad);
  const int32_t lastPageNo = reader.ReadInt32(QVNErrMemoryPagesLoad);
  const int32_t allocateBy = reader.ReadInt32(QVNErrMemoryPagesLoad);
  uint8_t sizes[4];
  reader.ReadBytes(sizes, 4, QVNErrMemoryPagesLoad);
  const int32_t pageSize = sizes[0] | (sizes[1] << 8);
  const int32_t headerSize = sizes[2] | (sizes[3] << 8);
  const int32_t pageCount = reader.ReadInt32(QVNErrMemoryPagesLoad);
  // The step only shaped the saved bit array; this build grows by its own.
  if (allocateBy <= 0)
    throw EQVNException(QVNErrMemoryPagesDamaged, SDamagedPages, {"AllocateBy", allocateBy});
  if (pageSize != MemoryPageSize)
    throw EQVNException(QVNErrMemoryPagesDamaged, SDamagedPages, {"PageSize", pageSize});
  if (headerSize != 0)
    throw EQVNException(QVNErrMemoryPagesDamaged, SDamagedPages, {"PageHeaderSize", headerSize});
  TQVNBitsArray map;
  map.LoadFromStream(reader);
  // Every count must agree with the bits before any block is allocated for it.
  if (map.NonZeroBitCount() != allocatedCount)
    throw EQVNException(QVNErrMemoryPagesDamaged, SDamagedPages, {"AllocatedPageCount", allocatedCount});
  int64_t highest = -1;
  if (allocatedCount > 0) map.Find(true, false, highest, 0);
  if (lastPageNo < highest || lastPageNo >= map.Size())
    throw EQVNException(QVNErrMemoryPagesDamaged, SDamagedPages, {"LastAllocatedPageNo", lastPageNo});
  if (pageCount != lastPageNo + 1)
    throw EQVNException(QVNErrMemoryPagesDamaged, SDamagedPages, {"PageCount", pageCount});
  if (QVNCheckedMul<int64_t>(allocatedCount, MemoryPageSize) > reader.Remaining())
    throw EQVNException(
        QVNErrMemoryPagesLoad,
        "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
        {reader.Position(), reader.Size(), int64_t{allocatedCount} * MemoryPageSize, reader.Remaining()});
  // Blocks only for the pages whose bytes were found present above; the
  // others are made when a page of that number is added.
  std::vector<TQVNMemoryBuffer> blocks(static_cast<size_t>(lastPageNo + 1));
  for (int32_t pageNo = 0; pageNo <= lastPageNo; ++pageNo) {
    if (!map.GetBit(pageNo)) continue;
    blocks[pageNo] = TQVNMemoryBuffer(MemoryPageSize);
    reader.ReadBytes(blocks[pageNo].Data(), MemoryPageSize, QVNErrMemoryPagesLoad);
  }
  FSharedPages.Clear();
  FAllocatedPageMap.SetSize(0);
  FAllocatedPageMap.SetSize(map.Size());
  for (int32_t pageNo = 0; pageNo <= lastPageNo; ++pageNo)
    if (map.GetBit(pageNo)) FAllocatedPageMap.SetBit(pageNo, true);
  FDataPtrs = std::move(blocks);
  FAllocatedPageCount = allocatedCount;
  FLastAllocatedPageNo = lastPageNo;
  FPageCount = pageCount;
}

}  // namespace qvn
