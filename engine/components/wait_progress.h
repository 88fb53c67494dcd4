#pragma once
// The events around a table's long operation (copy, import, export,
// restructure, batch move) with their defaults: unless the program assigned
// the event, the before-step shows a wait dialog ("Please Wait..." with the
// operation's text), the progress step moves its bar, lets the user
// interface run and continues unless the user aborted, and the after-step
// closes it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/data/dataset.h"
#include "platform/data/ui_service.h"

namespace qvn {

class TQVNWaitProgress {
 public:
  using TNotify = std::function<void(platform::TDataSet& DataSet)>;
  using TProgress = std::function<void(int32_t PercentDone, bool& Continue)>;

  TQVNWaitProgress(platform::TDataSet& DataSet, const TNotify& Before, TProgress Progress,
                   const TNotify& After, std::string Text)
      : FDataSet(DataSet),
        FBefore(Before),
        FProgress(std::move(Progress)),
        FAfter(After),
        FText(std::move(Text)) {}
  TQVNWaitProgress(const TQVNWaitProgress&) = delete;
  TQVNWaitProgress& operator=(const TQVNWaitProgress&) = delete;

  void Begin();
  // The progress step the record loop calls.
  TProgress Handler();
  void End();

 private:
  platform::TDataSet& FDataSet;
  const TNotify& FBefore;
  TProgress FProgress;
  const TNotify& FAfter;
  std::string FText;
  // Closed when destroyed, should the operation end by an error.
  std::unique_ptr<platform::TWaitDialog> FDialog;
};

}  // namespace qvn
