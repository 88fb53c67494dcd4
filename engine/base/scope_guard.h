#pragma once
// Runs an action when the scope ends, on every path, unless dismissed: the
// "finally" of a step that has no owning object of its own (a position put
// back, a flag cleared, a lock released). A destructor never throws: an
// action that fails (a lock release on a file that just failed) is dropped,
// so the error of the step itself is the one the caller sees.

#include <utility>

namespace qvn {

template <class TAction>
class TQVNScopeGuard {
 public:
  explicit TQVNScopeGuard(TAction Action) : FAction(std::move(Action)) {}
  TQVNScopeGuard(const TQVNScopeGuard&) = delete;
  TQVNScopeGuard& operator=(const TQVNScopeGuard&) = delete;
  ~TQVNScopeGuard() {
    if (!FActive) return;
    try {
      FAction();
    } catch (...) {
    }
  }
  // The step succeeded: nothing is to be undone.
  void Dismiss() { FActive = false; }

 private:
  TAction FAction;
  bool FActive = true;
};

// Runs an undo step while an error is already on its way to the caller: a
// second failure must not hide the first, so it is dropped.
template <class TStep>
void QVNUndoQuietly(TStep&& Step) noexcept {
  try {
    Step();
  } catch (...) {
  }
}

}  // namespace qvn
