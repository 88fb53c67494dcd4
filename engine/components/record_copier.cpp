#include "engine/components/record_copier.h"

#include <exception>

#include "engine/components/components_errors.h"
#include "engine/errors/exceptions.h"
#include "platform/data/field.h"

namespace qvn {

namespace {

// Field types no engine column can hold.
bool IsRepresentable(platform::TFieldType Type) {
  switch (Type) {
    case platform::ftUnknown:
    case platform::ftCursor:
    case platform::ftADT:
    case platform::ftParadoxOle:
    case platform::ftDBaseOle:
      return false;
    default:
      return true;
  }
}

}  // namespace

int32_t TQVNRecordCopier::Progress(int64_t Position, int64_t Total) const {
  if (Total <= 0) return MinProgress;
  return MinProgress + static_cast<int32_t>((MaxProgress - MinProgress) * Position / Total);
}

bool TQVNRecordCopier::Run(std::string& Log, bool& Continue) {
  for (int32_t i = 0; i < FDestination.FieldCount(); ++i) {
    const platform::TField* field = FDestination.Fields()[i];
    if (!IsRepresentable(field->DataType()))
      throw EQVNException(QVNErrCopyUnsupportedFieldType,
                          "Cannot copy table \"%s\": field '%s' is of a type no dataset field can hold",
                          {FTableName, field->FieldName()});
  }
  const int64_t total = FSource.RecordCount();
  FSource.First();
  int64_t recordNo = 0;
  while (!FSource.Eof()) {
    ++recordNo;
    Continue = true;
    if (OnProgress) OnProgress(Progress(recordNo - 1, total), Continue);
    if (!Continue) {
      Log += "Terminated by User.\n";
      return false;
    }
    FDestination.Append();
    CopyFields(recordNo, Log);
    PostRecord(recordNo, Log);
    if (!MoveToNext(recordNo, total, Log)) break;
  }
  return true;
}

void TQVNRecordCopier::CopyFields(int64_t RecordNo, std::string& Log) {
  for (int32_t i = 0; i < FDestination.FieldCount(); ++i) {
    platform::TField* field = FDestination.Fields()[i];
    if (field->FieldKind() != platform::fkData) continue;
    const platform::TField* source = FSource.FindField(field->FieldName());
    if (source == nullptr) continue;
    try {
      field->SetValue(source->Value());
    } catch (...) {
      if (!IgnoreErrors) {
        FDestination.Cancel();
        throw;
      }
      const std::string why = QVNExceptionText(std::current_exception());
      field->Clear();
      Log += "Error copying table \"" + FTableName + "\". Record #" + std::to_string(RecordNo) + ", field '" +
             field->FieldName() + "' was copied with Null value due to error: " + why + "\n";
    }
  }
}

void TQVNRecordCopier::PostRecord(int64_t RecordNo, std::string& Log) {
  try {
    FDestination.Post();
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    FDestination.Cancel();
    if (!IgnoreErrors) std::rethrow_exception(error);
    Log += "Error copying table \"" + FTableName + "\". Record #" + std::to_string(RecordNo) +
           " was not imported due to error: " + QVNExceptionText(error) + "\n";
  }
}

bool TQVNRecordCopier::MoveToNext(int64_t& RecordNo, int64_t Total, std::string& Log) {
  try {
    FSource.Next();
    return true;
  } catch (...) {
    if (!IgnoreErrors) throw;
  }
  // A source that numbers its records is moved on by number, past a
  // damaged stretch: each record that cannot be reached is logged and skipped.
  bool numbered = Total >= 0;
  try {
    numbered = numbered && FSource.RecNo() >= 0;
  } catch (...) {
    // The current record is the damaged one; the number still leads on.
  }
  if (numbered) {
    for (int64_t next = RecordNo + 1; next <= Total; ++next) {
      try {
        FSource.SetRecNo(static_cast<int32_t>(next));
        if (FSource.RecNo() == next) {
          RecordNo = next - 1;  // the loop counts it as it copies it
          return true;
        }
      } catch (...) {
        // This one cannot be reached either.
      }
      Log += "Record #" + std::to_string(next) + " corrupted and skipped.\n";
    }
    return false;
  }
  // A second failure in a row is not a single damaged record.
  Log += "Record #" + std::to_string(RecordNo + 1) + " corrupted and skipped.\n";
  FSource.Next();
  return true;
}

}  // namespace qvn
