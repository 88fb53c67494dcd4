#pragma once
// Index pages of temporary tables (and of a disk table's temporary indexes):
// 4096-byte pages without a header. Pages numbered below FMaxMemoryPageCount
// live in an inner memory page manager; once that many are in use, new pages
// go to a nameless temporary file at page number x 4096 (file space is not
// reused). With temporary files disabled every page stays in memory.

#include <cstdint>
#include <memory>

#include "engine/core/meta/bits_array.h"
#include "engine/storage/engines/memory_page_manager.h"
#include "engine/storage/file/page_manager.h"
#include "platform/os/os_file.h"

namespace qvn {

class TQVNTemporaryPageManager : public TQVNPageManager {
 public:
  static constexpr uint16_t TemporaryPageSize = 4096;

  // MemoryShare is the number of bytes the memory pages may take; below 0 it
  // is a tenth of the free memory (QVNDefaultTemporaryMemoryShare).
  explicit TQVNTemporaryPageManager(bool DisableTempFiles, int64_t MemoryShare = -1);

  int32_t MaxMemoryPageCount() const { return FMaxMemoryPageCount; }
  int32_t AllocatedPageCount() const { return FAllocatedPageCount; }
  bool IsPageAllocated(int32_t PageNo) const;
  bool HasTempFile() const { return FTempPageFile != nullptr; }

 protected:
  void InternalAddPage(TQVNPage& Page) override;
  void InternalRemovePage(int32_t PageNo) override;
  bool InternalReadPage(TQVNPage& Page) override;
  void InternalWritePage(TQVNPage& Page) override;

 private:
  bool IsFilePage(int32_t PageNo) const { return !FDisableTempFiles && PageNo >= FMaxMemoryPageCount; }
  void MarkAllocated(int32_t PageNo);
  // Creates the file on first need and keeps it at least PageCount pages long.
  void ReserveFilePages(int32_t PageCount);

  TQVNBitsArray FAllocatedPageMap;
  int32_t FAllocatedPageCount = 0;
  int32_t FMaxMemoryPageCount;
  int32_t FNextFilePageNo;  // file page numbers only grow
  int64_t FTempFileSize = 0;
  std::unique_ptr<platform::TOSFile> FTempPageFile;
  TQVNMemoryPageManager FMemoryPageManager;
  bool FDisableTempFiles;
};

}  // namespace qvn
