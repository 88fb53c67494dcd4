#pragma once
// The root of a database: a transacted internal file whose first page is
// always page 2, listing where the database-wide files start.
//
// Its stream is an array of 5-byte items:
//   0  Byte     FileID (TQVNDBFileType)
//   1  Integer  FirstPageNo

#include <cstdint>
#include <vector>

#include "engine/storage/file/internal_transacted_file.h"

namespace qvn {

class TQVNPageManager;

enum TQVNDBFileType : uint8_t { dbftUnknown, dbftTablesList, dbftActiveSessionsList };

struct TQVNSystemDirectoryListItem {
  TQVNDBFileType FileID = dbftUnknown;
  int32_t FirstPageNo = -1;
};

inline constexpr int32_t QVNSystemDirectoryPageNo = 2;
inline constexpr int32_t QVNSystemDirectoryItemSize = 5;

class TQVNSystemDirectory {
 public:
  explicit TQVNSystemDirectory(TQVNPageManager& PageManager);

  // Creates the directory's file in the system session; it must land on page 2.
  void CreateDirectory();
  // Opens page 2 and reads every item.
  void LoadDirectory();
  // Writes every item, uncompressed, in the system session.
  void SaveDirectory();
  // Appends an item in memory.
  void CreateFile(TQVNDBFileType FileType, int32_t FirstPageNo);
  // The first page of the first item of that type; -1 when there is none.
  int32_t GetFileFirstPageNo(TQVNDBFileType FileType) const;
  const std::vector<TQVNSystemDirectoryListItem>& Items() const { return FFileList; }

 private:
  TQVNPageManager& LPageManager;
  TQVNInternalDBTransactedAccessFile FHandle;
  std::vector<TQVNSystemDirectoryListItem> FFileList;
};

}  // namespace qvn
