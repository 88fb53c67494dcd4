/*
 * Holds the database's file directory in memory as a list of (file type, first page) pairs and
 * moves it to and from a transacted internal file through FHandle in the system session.
 * CreateDirectory makes a fresh file, which must start at the fixed directory page. LoadDirectory
 * opens that page and decodes its whole stream, and SaveDirectory encodes the list and writes it
 * back over the file. CreateFile only appends to the in-memory list, so SaveDirectory must run
 * before the item reaches the file.
 */
#include "engine/storage/file/system_directory.h"

#include "engine/errors/exceptions.h"
#include "engine/storage/file/database_format.h"
#include "engine/storage/file/file_errors.h"
#include "engine/storage/file/page_manager.h"

namespace qvn {
namespace {}  // namespace

TQVNSystemDirectory::TQVNSystemDirectory(TQVNPageManager& PageManager)
    : LPageManager(PageManager), FHandle(PageManager, ptFileSystemDirectory) {}

void TQVNSystemDirectory::CreateDirectory() {
  FHandle.CreateFile(QVNSystemSessionID);
  // The allocator must hand out page 2 as the directory's first page, because LoadDirectory always
  // opens that page; any other page throws.
  if (FHandle.StartPageNo() != QVNSystemDirectoryPageNo)
    throw EQVNException(QVNErrCreateSystemDirectory,
                        "Error creating SystemDirectory. SystemDirectoryPageNo=%d. Real PageNo=%d.",
                        {QVNSystemDirectoryPageNo, FHandle.StartPageNo()});
  FFileList.clear();
}

void TQVNSystemDirectory::LoadDirectory() {
  FHandle.OpenFile(QVNSystemDirectoryPageNo);
  std::vector<uint8_t> bytes = FHandle.ReadAll(QVNSystemSessionID, true);
  // Example: 10 bytes decode as two items at offsets 0 and 5, while 12 bytes throw.
  if (bytes.size() % QVNSystemDirectoryItemSize != 0)
    throw EQVNException(QVNErrSystemDirectorySize,
                        "Invalid system directory size: %d. Probably database is corrupted", {bytes.size()});
  FFileList.clear();
  std::span<const uint8_t> all(bytes);
  for (size_t at = 0; at < bytes.size(); at += QVNSystemDirectoryItemSize)
    FFileList.push_back({static_cast<TQVNDBFileType>(bytes[at]), GetLEInt32(all, at + 1)});
}

void TQVNSystemDirectory::SaveDirectory() {
  std::vector<uint8_t> bytes(FFileList.size() * QVNSystemDirectoryItemSize);
  std::span<uint8_t> all(bytes);
  for (size_t i = 0; i < FFileList.size(); ++i) {
    bytes[i * QVNSystemDirectoryItemSize] = FFileList[i].FileID;
    PutLEInt32(all, i * QVNSystemDirectoryItemSize + 1, FFileList[i].FirstPageNo);
  }
  FHandle.WriteFile(QVNSystemSessionID, bytes, acaNone, 0);
}

void TQVNSystemDirectory::CreateFile(TQVNDBFileType FileType, int32_t FirstPageNo) {
  FFileList.push_back({FileType, FirstPageNo});
}

int32_t TQVNSystemDirectory::GetFileFirstPageNo(TQVNDBFileType FileType) const {
  for (const TQVNSystemDirectoryListItem& item : FFileList)
    if (item.FileID == FileType) return item.FirstPageNo;
  return -1;
}

}  // namespace qvn
