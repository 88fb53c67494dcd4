/*
 * Run walks the source from First to Eof and uses Locate on the key fields to position the
 * destination. Two predicates then choose between edit, append, delete or nothing. A synchronising
 * move afterwards walks the destination and locates each record in the source.
 */
#include "engine/components/batch_mover.h"

#include <cmath>

#include "platform/data/field.h"

namespace qvn {

namespace {

bool Updates(TQVNBatchMoveType Type) {
  return Type == bmtAppendUpdate || Type == bmtUpdate || Type == bmtSynchronize;
}

bool Appends(TQVNBatchMoveType Type) {
  return Type == bmtAppend || Type == bmtAppendUpdate || Type == bmtCopy || Type == bmtSynchronize;
}

}  // namespace

bool TQVNBatchMover::FindInDestination() {
  // A copy never looks for a match, so every source record is appended; an empty key matches
  // nothing. A successful Locate leaves the destination on the match that Edit and Delete then act
  // on.
  if (FMoveType == bmtCopy || FKeyFields.empty()) return false;
  return FDestination.Locate(FKeyFields, FSource.FieldValues(FKeyFields), 0);
}

void TQVNBatchMover::CopyFields() {
  for (int32_t i = 0; i < FDestination.FieldCount(); ++i) {
    platform::TField* field = FDestination.Fields()[i];
    // Only data fields are written; destination fields with no same-named source field keep their
    // value.
    if (field->FieldKind() != platform::fkData) continue;
    if (const platform::TField* source = FSource.FindField(field->FieldName()))
      field->SetValue(source->Value());
  }
}

void TQVNBatchMover::PostOrRaise() {
  try {
    FDestination.Post();
  } catch (...) {
    // Cancel first, so the destination is not left in the edit or insert state when the error
    // propagates.
    FDestination.Cancel();
    throw;
  }
}

bool TQVNBatchMover::Run() {
  int64_t total = FSource.RecordCount();
  // Progress counts only source records, so a synchronise run stays below 100: with 50 source and
  // 150 destination records, record 25 reports lround(12.5) = 13.
  if (FMoveType == bmtSynchronize) total += FDestination.RecordCount();
  int64_t position = 0;
  FSource.First();
  while (!FSource.Eof()) {
    ++position;
    if (OnProgress) {
      bool proceed = true;
      OnProgress(total > 0 ? static_cast<int32_t>(std::lround(100.0 * static_cast<double>(position) /
                                                              static_cast<double>(total)))
                           : 0,
                 proceed);
      if (!proceed) return false;
    }
    const bool found = FindInDestination();
    if (found && Updates(FMoveType)) {
      FDestination.Edit();
      CopyFields();
      PostOrRaise();
    } else if (found && FMoveType == bmtDelete) {
      FDestination.Delete();
    } else if (!found && Appends(FMoveType)) {
      FDestination.Append();
      CopyFields();
      PostOrRaise();
    }
    FSource.Next();
  }
  if (FMoveType == bmtSynchronize) DeleteUnmatched();
  return true;
}

void TQVNBatchMover::DeleteUnmatched() {
  // With an empty key no source record would match and the whole destination would go, so nothing
  // is deleted.
  if (FKeyFields.empty()) return;
  FDestination.First();
  while (!FDestination.Eof()) {
    if (FSource.Locate(FKeyFields, FDestination.FieldValues(FKeyFields), 0)) {
      // Next is called only when the record stays; after a delete the loop checks whichever record
      // is then current.
      FDestination.Next();
    } else {
      FDestination.Delete();
    }
  }
}

}  // namespace qvn
