// TQVNTable::BatchMove: appends, updates, deletes or synchronises this
// table's records from another dataset, matching records by key.
//
// A record that this table will not store stops the move with the error of
// its post: a move never drops a row unnoticed.

#include <cmath>

#include "engine/components/table.h"
#include "platform/data/database_error.h"
#include "platform/data/field.h"
#include "platform/data/field_defs.h"

namespace qvn {

namespace {

bool Updates(TQVNBatchMoveType Type) {
  return Type == bmtAppendUpdate || Type == bmtUpdate || Type == bmtSynchronize;
}

bool Appends(TQVNBatchMoveType Type) {
  return Type == bmtAppend || Type == bmtAppendUpdate || Type == bmtCopy || Type == bmtSynchronize;
}

// Every field of Destination takes the value of Source's field of that name.
void CopyFields(platform::TDataSet& Source, platform::TDataSet& Destination) {
  for (int32_t i = 0; i < Destination.FieldCount(); ++i) {
    platform::TField* field = Destination.Fields()[i];
    if (field->FieldKind() != platform::fkData) continue;
    if (const platform::TField* source = Source.FindField(field->FieldName()))
      field->SetValue(source->Value());
  }
}

// Posts the record being edited; a refused post is cancelled and raised.
void PostOrRaise(platform::TDataSet& DataSet) {
  try {
    DataSet.Post();
  } catch (...) {
    DataSet.Cancel();
    throw;
  }
}

}  // namespace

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
  DoEvent(BeforeBatchMove);
  int64_t total = Source.RecordCount();
  if (MoveType == bmtSynchronize) total += RecordCount();
  int64_t position = 0;
  bool proceed = true;
  Source.First();
  while (!Source.Eof()) {
    ++position;
    if (OnBatchMoveProgress) {
      const int32_t percent = total > 0 ? static_cast<int32_t>(std::lround(100.0 * position / total)) : 0;
      OnBatchMoveProgress(*this, percent, proceed);
      if (!proceed) break;
    }
    const bool found =
        MoveType != bmtCopy && !keyFields.empty() && Locate(keyFields, Source.FieldValues(keyFields), 0);
    if (found && Updates(MoveType)) {
      Edit();
      CopyFields(Source, *this);
      PostOrRaise(*this);
    } else if (found && MoveType == bmtDelete) {
      Delete();
    } else if (!found && Appends(MoveType)) {
      Append();
      CopyFields(Source, *this);
      PostOrRaise(*this);
    }
    Source.Next();
  }

  if (proceed && MoveType == bmtSynchronize && !keyFields.empty()) {
    First();
    while (!Eof()) {
      if (Source.Locate(keyFields, FieldValues(keyFields), 0)) {
        Next();
      } else {
        Delete();
      }
    }
  }
  DoEvent(AfterBatchMove);

  Close();
  FIndexName = savedIndex;
  FFieldsIndex = savedFieldsIndex;
  if (wasActive) Open();
  if (!sourceWasActive) Source.Close();
}

}  // namespace qvn
