/*
 * Rethrows the exception in flight to tell a std::exception from anything else, and passes the
 * latter to the UI service as "Unknown exception".
 */
#include "platform/ui/application_exceptions.h"

#include <exception>
#include <stdexcept>

#include "platform/data/ui_service.h"

namespace qvn::platform {

void HandleCurrentException() {
  try {
    throw;
  } catch (const std::exception& error) {
    UIService().HandleException(error);
  } catch (...) {
    UIService().HandleException(std::runtime_error("Unknown exception"));
  }
}

}  // namespace qvn::platform
