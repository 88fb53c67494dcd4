#pragma once
// The record loop of a batch move between two open datasets: each source
// record is looked up in the destination by the key fields and appended,
// updated or deleted there as the move type says; a synchronising move then
// deletes every destination record that has no counterpart in the source.
//
// A record the destination will not store stops the move with the error of
// its post (the record is cancelled first): no row is dropped unnoticed.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/data/dataset.h"

namespace qvn {

// How a batch move treats the records of its source.
enum TQVNBatchMoveType : uint8_t {
  bmtAppend,
  bmtAppendUpdate,
  bmtCopy,
  bmtDelete,
  bmtUpdate,
  bmtSynchronize
};

class TQVNBatchMover {
 public:
  using TProgress = std::function<void(int32_t PercentDone, bool& Continue)>;

  // KeyFields: ";"-separated names both datasets have (empty: nothing matches).
  TQVNBatchMover(platform::TDataSet& Source, platform::TDataSet& Destination, TQVNBatchMoveType MoveType,
                 std::string KeyFields)
      : FSource(Source), FDestination(Destination), FMoveType(MoveType), FKeyFields(std::move(KeyFields)) {}

  TProgress OnProgress;

  // False when the progress handler cleared Continue.
  bool Run();

 private:
  bool FindInDestination();
  void CopyFields();
  void PostOrRaise();
  void DeleteUnmatched();

  platform::TDataSet& FSource;
  platform::TDataSet& FDestination;
  TQVNBatchMoveType FMoveType;
  std::string FKeyFields;
};

}  // namespace qvn
