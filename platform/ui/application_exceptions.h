#pragma once
// The application's default exception handler.
//
// A Qt event handler must not let an exception escape into the event loop.
// Every handler of the program runs inside RunGuarded: an error ends the
// handler there and its message is shown by the UI service; the program goes
// on.

#include <utility>

namespace qvn::platform {

// Gives the exception being handled to the UI service (call only inside a catch block).
void HandleCurrentException();

template <class F>
void RunGuarded(F&& Handler) {
  try {
    std::forward<F>(Handler)();
  } catch (...) {
    HandleCurrentException();
  }
}

}  // namespace qvn::platform
