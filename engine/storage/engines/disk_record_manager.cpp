#include "engine/storage/engines/disk_record_manager.h"

#include "engine/storage/engines/engines_errors.h"
#include "engine/storage/engines/small_record_page.h"

namespace qvn {

TQVNDiskRecordManager::TQVNDiskRecordManager(TQVNDiskPageManager& PageManager,
                                             TQVNBaseFieldManager& FieldManager,
                                             TQVNInternalDBTransactedAccessFile* MostUpdatedFile,
                                             int32_t TableID)
    : FRecordPageIndex(PageManager),
      LPageManager(PageManager),
      LFieldManager(FieldManager),
      LMostUpdatedFile(MostUpdatedFile),
      FTableID(TableID) {}

void TQVNDiskRecordManager::Init(int32_t, int32_t, int32_t) {}
void TQVNDiskRecordManager::LoadMetadata(TQVNMetadataReader&) {}
void TQVNDiskRecordManager::SaveMetadata(TQVNMetadataWriter&) const {}
void TQVNDiskRecordManager::LoadMostUpdated(std::span<const uint8_t>, int32_t&) {}
void TQVNDiskRecordManager::SaveMostUpdated(std::span<uint8_t>, int32_t&) const {}
void TQVNDiskRecordManager::CreateRecordPageIndex() {}
void TQVNDiskRecordManager::Empty(int32_t) {}
void TQVNDiskRecordManager::Delete(int32_t) {}
bool TQVNDiskRecordManager::AddRecord(int32_t, const uint8_t*, TQVNPageItemID&) { return false; }
bool TQVNDiskRecordManager::UpdateRecord(int32_t, const uint8_t*, const TQVNPageItemID&) { return false; }
bool TQVNDiskRecordManager::DeleteRecord(int32_t, const TQVNPageItemID&) { return false; }
void TQVNDiskRecordManager::GetRecordBuffer(int32_t, TQVNNavigationInfo& NavigationInfo) {
  NavigationInfo.GetRecordResult = grrEOF;
}
int64_t TQVNDiskRecordManager::GetApproximateRecNo(int32_t, const TQVNPageItemID&) { return -1; }
void TQVNDiskRecordManager::SetRecNo(int32_t, int64_t, TQVNPageItemID&) {}
void TQVNDiskRecordManager::GetRecNo(int32_t, const TQVNPageItemID&, int64_t&) {}
void TQVNDiskRecordManager::RebuildRecordPageIndex(int32_t) {}
void TQVNDiskRecordManager::ValidateRecordPageIndex(int32_t) {}
bool TQVNDiskRecordManager::IsValidRecordPage(const TQVNPage&) const { return true; }

}  // namespace qvn
