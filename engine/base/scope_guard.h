#pragma once
// Runs an action when the scope ends, on every path, unless dismissed: the
// "finally" of a step that has no owning object of its own (a position put
// back, a flag cleared). The action must not throw; a destructor never does.

#include <utility>

namespace qvn {

template <class TAction>
class TQVNScopeGuard {
 public:
  explicit TQVNScopeGuard(TAction Action) : FAction(std::move(Action)) {}
  TQVNScopeGuard(const TQVNScopeGuard&) = delete;
  TQVNScopeGuard& operator=(const TQVNScopeGuard&) = delete;
  ~TQVNScopeGuard() {
    if (FActive) FAction();
  }
  // The step succeeded: nothing is to be undone.
  void Dismiss() { FActive = false; }

 private:
  TAction FAction;
  bool FActive = true;
};

}  // namespace qvn
