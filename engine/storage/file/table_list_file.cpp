/*
 * Keeps the table catalogue as a vector of items in memory and converts it whole to and from the
 * fixed 272-byte records of a transacted internal file. CreateFile or OpenFile attaches FHandle,
 * which every Load and Save goes through; while the list is closed, these calls throw. OpenFile
 * leaves the list empty until Load is called. AddTable, RemoveTable and RenameTable change only
 * the vector, so Save must follow for a change to reach the file, and GetTablesList reloads the
 * file, dropping unsaved changes. StoredName cuts names at a UTF-8 boundary before they are stored
 * or compared.
 */
#include "engine/storage/file/table_list_file.h"

#include <algorithm>

#include "engine/base/little_endian.h"
#include "engine/base/name_compare.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/file/database_format.h"
#include "engine/storage/file/file_errors.h"
#include "engine/storage/file/page_manager.h"

namespace qvn {
namespace {

// Byte offsets inside one item; every byte before 256 belongs to the length byte and the name.
constexpr size_t KTableIDOffset = 256;
constexpr size_t KMetaDataOffset = 260;
constexpr size_t KMostUpdatedOffset = 264;
constexpr size_t KLocksOffset = 268;

// A name cut to what a ShortString holds, never inside a UTF-8 character.
std::string StoredName(const std::string& Name) {
  if (Name.size() <= QVNMaxTableNameSize) return Name;
  size_t size = QVNMaxTableNameSize;
  while (size > 0 && (static_cast<uint8_t>(Name[size]) & 0xC0) == 0x80) --size;
  return Name.substr(0, size);
}

TQVNTableListItem DecodeItem(std::span<const uint8_t> Item) {
  TQVNTableListItem result;
  // The length byte can say at most 255: the name always fits its 256 bytes.
  const size_t length = Item[0];
  result.TableName.assign(reinterpret_cast<const char*>(Item.data() + 1), length);
  result.TableID = GetLEInt32(Item, KTableIDOffset);
  result.MetaDataFilePageNo = GetLEInt32(Item, KMetaDataOffset);
  result.MostUpdatedFilePageNo = GetLEInt32(Item, KMostUpdatedOffset);
  result.LocksFilePageNo = GetLEInt32(Item, KLocksOffset);
  return result;
}

void EncodeItem(const TQVNTableListItem& From, std::span<uint8_t> Item) {
  const std::string name = StoredName(From.TableName);
  // Only the name's own bytes are written, and the rest of the 255-byte field keeps what the
  // buffer held, which is zero in the buffer Save makes.
  Item[0] = static_cast<uint8_t>(name.size());
  std::copy(name.begin(), name.end(), Item.begin() + 1);
  PutLEInt32(Item, KTableIDOffset, From.TableID);
  PutLEInt32(Item, KMetaDataOffset, From.MetaDataFilePageNo);
  PutLEInt32(Item, KMostUpdatedOffset, From.MostUpdatedFilePageNo);
  PutLEInt32(Item, KLocksOffset, From.LocksFilePageNo);
}

}  // namespace

TQVNTableListFile::TQVNTableListFile(TQVNPageManager& PageManager) : LPageManager(PageManager) {}

TQVNInternalDBTransactedAccessFile& TQVNTableListFile::Handle() const {
  // Every access to the file goes through here, so Load and Save on a closed list throw instead of
  // using an empty handle.
  if (!FHandle) throw EQVNException(QVNErrTableListClosed, "Table list file is not opened.");
  return *FHandle;
}

int32_t TQVNTableListFile::CreateFile() {
  if (FHandle) throw EQVNException(QVNErrTableListOpened, "Table list file already opened.");
  auto handle = std::make_unique<TQVNInternalDBTransactedAccessFile>(LPageManager, ptTableList);
  // The handle is kept only once creation succeeds, so a throwing CreateFile leaves the list
  // closed; OpenFile works the same way.
  handle->CreateFile(QVNSystemSessionID);
  FHandle = std::move(handle);
  FTableList.clear();
  return FHandle->StartPageNo();
}

void TQVNTableListFile::OpenFile(int32_t StartPageNo) {
  if (FHandle) throw EQVNException(QVNErrTableListOpened, "Table list file already opened.");
  auto handle = std::make_unique<TQVNInternalDBTransactedAccessFile>(LPageManager, ptTableList);
  handle->OpenFile(StartPageNo);
  FHandle = std::move(handle);
  FTableList.clear();
}

// Drops the handle and the in-memory list without saving.
void TQVNTableListFile::CloseFile() {
  FHandle.reset();
  FTableList.clear();
}

void TQVNTableListFile::Load() {
  const std::vector<uint8_t> bytes = Handle().ReadAll(QVNSystemSessionID, true);
  // Example: 544 bytes decode as two items, while 545 bytes throw before anything changes.
  if (bytes.size() % QVNTableListItemSize != 0)
    throw EQVNException(QVNErrTableListSize, "Invalid table list size: %d. Probably database is corrupted",
                        {bytes.size()});
  std::vector<TQVNTableListItem> list;
  list.reserve(bytes.size() / QVNTableListItemSize);
  const std::span<const uint8_t> all(bytes);
  for (size_t at = 0; at < bytes.size(); at += QVNTableListItemSize)
    list.push_back(DecodeItem(all.subspan(at, QVNTableListItemSize)));
  // The list is replaced only once every item has decoded.
  FTableList = std::move(list);
}

void TQVNTableListFile::Save() {
  std::vector<uint8_t> bytes(FTableList.size() * QVNTableListItemSize);
  const std::span<uint8_t> all(bytes);
  for (size_t i = 0; i < FTableList.size(); ++i)
    EncodeItem(FTableList[i], all.subspan(i * QVNTableListItemSize, QVNTableListItemSize));
  Handle().WriteFile(QVNSystemSessionID, bytes, acaNone, 0);
}

int32_t TQVNTableListFile::FindTable(const std::string& TableName) const {
  // A linear scan in list order, so of two names that compare equal the earlier item wins.
  for (size_t i = 0; i < FTableList.size(); ++i)
    if (QVNSameName(FTableList[i].TableName, TableName)) return static_cast<int32_t>(i);
  return -1;
}

void TQVNTableListFile::AddTable(int32_t TableID, const std::string& TableName, int32_t MetadataFilePageNo,
                                 int32_t MostUpdatedFilePageNo, int32_t LocksFilePageNo) {
  // The name is compared as it will be stored, so a long name cannot slip
  // past one that equals its cut form.
  const std::string name = StoredName(TableName);
  if (FindTable(name) >= 0)
    throw EQVNException(QVNErrTableExists, "Cannot create table. Table '%s' already exists", {TableName});
  // The item is stored under the cut name, while the error reports the name as it was given.
  FTableList.push_back({name, TableID, MetadataFilePageNo, MostUpdatedFilePageNo, LocksFilePageNo});
}

void TQVNTableListFile::OpenTable(const std::string& TableName, int32_t& TableID, int32_t& MetadataFilePageNo,
                                  int32_t& MostUpdatedFilePageNo, int32_t& LocksFilePageNo) const {
  const int32_t i = FindTable(TableName);
  if (i < 0) throw EQVNException(QVNErrOpenUnknownTable, "Table '%s' does not exist.", {TableName});
  const TQVNTableListItem& item = FTableList[i];
  TableID = item.TableID;
  MetadataFilePageNo = item.MetaDataFilePageNo;
  MostUpdatedFilePageNo = item.MostUpdatedFilePageNo;
  LocksFilePageNo = item.LocksFilePageNo;
}

void TQVNTableListFile::RemoveTable(const std::string& TableName) {
  const int32_t i = FindTable(TableName);
  if (i < 0) throw EQVNException(QVNErrRemoveUnknownTable, "Table '%s' does not exist.", {TableName});
  FTableList.erase(FTableList.begin() + i);
}

void TQVNTableListFile::RenameTable(const std::string& TableName, const std::string& NewTableName) {
  const int32_t i = FindTable(TableName);
  if (i < 0) throw EQVNException(QVNErrRenameUnknownTable, "Table '%s' does not exist.", {TableName});
  // The new name is cut just as AddTable cuts names, so the stored form is always one that
  // FindTable compares as stored.
  FTableList[i].TableName = StoredName(NewTableName);
}

bool TQVNTableListFile::TableExists(const std::string& TableName) const { return FindTable(TableName) >= 0; }

void TQVNTableListFile::GetTablesList(std::vector<std::string>& List) {
  // Reading the file first replaces the in-memory list, so changes made since the last Save are
  // lost here.
  Load();
  List.clear();
  for (const TQVNTableListItem& item : FTableList) List.push_back(item.TableName);
}

}  // namespace qvn
