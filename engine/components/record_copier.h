#pragma once
// The record copy that copying, importing, exporting and restructuring a
// table share: every record of a source dataset is appended to a destination
// dataset, each destination field taking the value of the source field of
// the same name.
//
// Without IgnoreErrors the first failure is raised. With it, a field that
// cannot be copied becomes NULL, a record that cannot be posted is cancelled
// and a source record that cannot be read is skipped, each with a line in
// the log.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/data/dataset.h"

namespace qvn {

class TQVNRecordCopier {
 public:
  using TProgress = std::function<void(int32_t PercentDone, bool& Continue)>;

  // TableName names the copied table in the log lines.
  TQVNRecordCopier(platform::TDataSet& Source, platform::TDataSet& Destination, std::string TableName)
      : FSource(Source), FDestination(Destination), FTableName(std::move(TableName)) {}

  int32_t MinProgress = 0;
  int32_t MaxProgress = 100;
  bool IgnoreErrors = false;
  TProgress OnProgress;

  // Copies from the source's first record on; false when the progress
  // handler cleared Continue ("Terminated by User." is logged).
  bool Run(std::string& Log, bool& Continue);

 private:
  int32_t Progress(int64_t Position, int64_t Total) const;
  void CopyFields(int64_t RecordNo, std::string& Log);
  void PostRecord(int64_t RecordNo, std::string& Log);
  // Moves the source to its next record. With IgnoreErrors a record that
  // cannot be reached is logged and skipped (RecordNo then counts it); false
  // when no further record can be reached.
  bool MoveToNext(int64_t& RecordNo, int64_t Total, std::string& Log);

  platform::TDataSet& FSource;
  platform::TDataSet& FDestination;
  std::string FTableName;
};

}  // namespace qvn
