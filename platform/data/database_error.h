#pragma once
// The dataset framework's error: misuse of a dataset, field, parameter or data
// source. The message names the component it concerns.

#include <stdexcept>
#include <string>

namespace qvn::platform {

class TComponent;

class EDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A silent error: ends the current operation without a message (an error
// event that answered "abort", a handler that gave up).
class EAbort : public std::runtime_error {
 public:
  EAbort() : std::runtime_error("Operation aborted") {}
};

// The message of an error about `component`: "Name: text" for a named
// component, "Owner.Name: text" for a named sub-component of a named owner,
// the text alone otherwise.
std::string DatabaseErrorMessage(const std::string& text, const TComponent* component);
[[noreturn]] void DatabaseError(const std::string& text, const TComponent* component = nullptr);
[[noreturn]] void Abort();

}  // namespace qvn::platform
