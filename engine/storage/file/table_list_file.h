#pragma once
// The catalogue of a database's tables: a transacted internal file of page
// type 6, never compressed, holding an array of 272-byte items in order of
// creation:
//
//   0    ShortString  TableName (length byte + at most 255 bytes)
//   256  Integer      TableID (object identifier of the table)
//   260  Integer      MetaDataFilePageNo
//   264  Integer      MostUpdatedFilePageNo
//   268  Integer      LocksFilePageNo
//
// Names compare as the engine's names do (ignoring case); lookups take the
// first match. The list lives in memory between Load and Save; Save writes
// it in the system session and the caller applies that session's changes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/file/internal_transacted_file.h"

namespace qvn {

class TQVNPageManager;

struct TQVNTableListItem {
  std::string TableName;
  int32_t TableID = 0;
  int32_t MetaDataFilePageNo = -1;
  int32_t MostUpdatedFilePageNo = -1;
  int32_t LocksFilePageNo = -1;
};

inline constexpr int32_t QVNTableListItemSize = 272;
// The most bytes a stored table name holds.
inline constexpr int32_t QVNMaxTableNameSize = 255;

class TQVNTableListFile {
 public:
  explicit TQVNTableListFile(TQVNPageManager& PageManager);
  TQVNTableListFile(const TQVNTableListFile&) = delete;
  TQVNTableListFile& operator=(const TQVNTableListFile&) = delete;

  // A new, empty list file in the system session; its first page. The list
  // is left open on it.
  int32_t CreateFile();
  // "Table list file already opened." when it is open.
  void OpenFile(int32_t StartPageNo);
  void CloseFile();
  bool IsOpened() const { return FHandle != nullptr; }
  int32_t StartPageNo() const { return FHandle ? FHandle->StartPageNo() : -1; }

  // Reads the whole list (a stream that is not a whole number of items is
  // damage) / writes it whole, uncompressed, in the system session.
  void Load();
  void Save();

  // The name is cut to 255 bytes (never inside a character).
  void AddTable(int32_t TableID, const std::string& TableName, int32_t MetadataFilePageNo,
                int32_t MostUpdatedFilePageNo, int32_t LocksFilePageNo);
  void OpenTable(const std::string& TableName, int32_t& TableID, int32_t& MetadataFilePageNo,
                 int32_t& MostUpdatedFilePageNo, int32_t& LocksFilePageNo) const;
  // Closes the gap, keeping the order of the others.
  void RemoveTable(const std::string& TableName);
  void RenameTable(const std::string& TableName, const std::string& NewTableName);
  bool TableExists(const std::string& TableName) const;
  // Reloads the list from the file first; the names in list order.
  void GetTablesList(std::vector<std::string>& List);

  const std::vector<TQVNTableListItem>& Items() const { return FTableList; }

 private:
  // The index of the first item of that name; -1 when there is none.
  int32_t FindTable(const std::string& TableName) const;
  TQVNInternalDBTransactedAccessFile& Handle() const;

  TQVNPageManager& LPageManager;
  // Present while the list is open.
  std::unique_ptr<TQVNInternalDBTransactedAccessFile> FHandle;
  std::vector<TQVNTableListItem> FTableList;
};

}  // namespace qvn
