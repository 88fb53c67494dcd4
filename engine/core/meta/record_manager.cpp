#include "engine/core/meta/record_manager.h"

#include "platform/os/sys_errors.h"

namespace qvn {

void TQVNBaseRecordManager::IncTableState() {
  if (FTableState == INT32_MAX) throw platform::EIntOverflow();
  ++FTableState;
}

}  // namespace qvn
