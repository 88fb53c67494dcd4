// TQVNTable::BatchMove: appends, updates, deletes or synchronises this
// table's records from another dataset, matching records by key.

#include "engine/base/scope_guard.h"
#include "engine/components/batch_mover.h"
#include "engine/components/table.h"
#include "engine/components/wait_progress.h"
#include "platform/data/database_error.h"
#include "platform/data/field.h"
#include "platform/data/field_defs.h"

namespace qvn {

void TQVNTable::BatchMove(platform::TDataSet& Source, TQVNBatchMoveType MoveType,
                          const std::string& DstTableIndexNameToIdentifyEqualRecords) {
  const bool wasActive = Active();
  const std::string savedIndex = FIndexName;
  const bool savedFieldsIndex = FFieldsIndex;
  if (wasActive) CheckBrowseMode();
  Close();
  if (FFieldsIndex) FIndexName.clear();
  FFieldsIndex = false;
  const bool sourceWasActive = Source.Active();
  // Whatever ends the move, both datasets are left as they were found.
  TQVNScopeGuard restore([&] {
    Close();
    FIndexName = savedIndex;
    FFieldsIndex = savedFieldsIndex;
    if (!sourceWasActive) Source.Close();
    if (wasActive) Open();
  });
  Source.Open();

  if (MoveType == bmtCopy || !Exists()) {
    if (MoveType == bmtCopy && Exists()) DeleteTable();
    std::string log;
    TakeStructureOf(Source, log, &Source.IndexDefs());
    CreateTable();
  }

  // The key that identifies equal records: the named index's fields, the
  // primary index's, or every source field this table has.
  TQVNAdvFieldDefs fields;
  TQVNAdvIndexDefs indexes;
  ReadStructure(fields, indexes);
  std::string keyFields;
  const TQVNAdvIndexDef* keyIndex = nullptr;
  if (!DstTableIndexNameToIdentifyEqualRecords.empty()) {
    keyIndex = indexes.Find(DstTableIndexNameToIdentifyEqualRecords);
    if (keyIndex == nullptr)
      platform::DatabaseError("Cannot find index " + DstTableIndexNameToIdentifyEqualRecords, this);
  }
  for (int32_t i = 0; keyIndex == nullptr && i < indexes.Count(); ++i)
    if ((indexes.Items(i).Options() & platform::ixPrimary) != 0) keyIndex = &indexes.Items(i);
  if (keyIndex != nullptr) {
    keyFields = keyIndex->Fields();
  } else {
    for (int32_t i = 0; i < Source.FieldCount(); ++i) {
      const std::string& name = Source.Fields()[i]->FieldName();
      if (fields.Find(name) != nullptr) keyFields += (keyFields.empty() ? "" : ";") + name;
    }
  }

  Open();
  TQVNWaitProgress::TProgress progress;
  if (OnBatchMoveProgress)
    progress = [this](int32_t Percent, bool& Continue) { OnBatchMoveProgress(*this, Percent, Continue); };
  TQVNWaitProgress wait(*this, BeforeBatchMove, progress, AfterBatchMove, "Batch Moving...");
  wait.Begin();
  TQVNBatchMover mover(Source, *this, MoveType, keyFields);
  mover.OnProgress = wait.Handler();
  mover.Run();
  wait.End();
}

}  // namespace qvn
