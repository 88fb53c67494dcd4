/*
 * Implements the parts every record manager shares: the change counter, which raises an error
 * before it can overflow, and the default record walk, which calls GetRecordBuffer once per
 * record.
 */
#include "engine/core/meta/record_manager.h"

#include "platform/os/sys_errors.h"

namespace qvn {

void TQVNBaseRecordManager::IncTableState() {
  if (FTableState == INT32_MAX) throw platform::EIntOverflow();
  ++FTableState;
}

void TQVNBaseRecordManager::ScanRecords(int32_t SessionID, TQVNNavigationInfo& NavigationInfo,
                                        TQVNRecordScanVisitor& Visitor) {
  for (;;) {
    NavigationInfo.GetRecordResult = grrOK;
    GetRecordBuffer(SessionID, NavigationInfo);
    if (NavigationInfo.GetRecordResult != grrOK) return;
    // The edge flags are cleared after the first read, so each later read moves on from the record
    // just found.
    NavigationInfo.FirstPosition = NavigationInfo.LastPosition = false;
    if (Visitor.Visit(NavigationInfo.RecordID)) return;
  }
}

}  // namespace qvn
