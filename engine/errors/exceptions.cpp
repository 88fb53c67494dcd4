/*
 * Builds the messages of the engine's two exception types and gives the text of any caught
 * exception. EQVNException appends its native code to the message, first formatting the arguments
 * into it when some are given and falling back to a marked raw message when they do not fit.
 * EQVNEngineError maps a cursor result code to a fixed text and keeps the caller's text only for
 * code -8.
 */
#include "engine/errors/exceptions.h"

#include <cstdio>

namespace qvn {
namespace {

// Formats one integer through a printf pattern; 24 bytes hold any int with its sign and padding.
// With the patterns used here, code 42 becomes "00042" under "%.5d" and "   42" under "%5d".
std::string FormatCode(const char* pattern, int32_t code) {
  char buf[24];
  std::snprintf(buf, sizeof buf, pattern, static_cast<int>(code));
  return buf;
}

// The exception must still be built when the message and its arguments do not fit, so the format
// error is caught here and the raw message is kept with a marker instead.
std::string FormatOrMark(std::string_view msg, std::span<const TQVNFormatArg> args) {
  try {
    return FormatText(msg, args);
  } catch (const EQVNFormatError&) {
    return std::string(msg) + " Arguments are invalid!";
  }
}

}  // namespace

EQVNException::EQVNException(int32_t NativeErrorCode, std::string_view ErrorMsg)
    : std::runtime_error(std::string(ErrorMsg) + " - Native error: " + FormatCode("%.5d", NativeErrorCode)),
      NativeError(NativeErrorCode),
      FText(ErrorMsg) {}

EQVNException::EQVNException(int32_t NativeErrorCode, std::string_view ErrorMsg,
                             std::initializer_list<TQVNFormatArg> Args)
    : EQVNException(NativeErrorCode, ErrorMsg, std::vector<TQVNFormatArg>(Args)) {}

EQVNException::EQVNException(int32_t NativeErrorCode, std::string_view ErrorMsg,
                             const std::vector<TQVNFormatArg>& Args)
    : std::runtime_error(FormatOrMark(ErrorMsg, Args) +
                         " - Native error: " + FormatCode("%5d", NativeErrorCode)),
      NativeError(NativeErrorCode),
      FText(FormatOrMark(ErrorMsg, Args)) {}

// Code -8 and unknown codes fall to the default and give an empty view; every other result is a
// string literal, so the view stays valid.
std::string_view EQVNEngineError::TextOfCode(int32_t ErrorCode) {
  switch (ErrorCode) {
    case -1:
      return "Error adding record";
    case -2:
      return "Error updating record";
    case -3:
      return "Error deleting record";
    case -4:
      return "Error updating record - record was modified by another process";
    case -5:
      return "Error deleting record - record was modified by another process";
    case -6:
      return "Error updating record - record was deleted by another process";
    case -7:
      return "Error deleting record - record was deleted by another process";
    case -9:
      return "Cannot update record in temporary mode";
    case -10:
      return "Cannot delete record in temporary mode";
    case -11:
      return "Cannot cancel operation in temporary mode";
    case -12:
      return "Record is locked";
    case -13:
      return "Table is locked";
    default:
      return {};
  }
}

namespace {
// Only code -8 keeps the caller's text; any other code drops it for the fixed text, so -12 gives
// "Record is locked" whatever was passed.
std::string EngineErrorText(int32_t code, std::string_view given) {
  return code == -8 ? std::string(given) : std::string(EQVNEngineError::TextOfCode(code));
}
}  // namespace

EQVNEngineError::EQVNEngineError(int32_t ErrorCode, std::string_view ErrMessage)
    : std::runtime_error("Quorvane Engine Error # " + std::to_string(ErrorCode) + " " +
                         EngineErrorText(ErrorCode, ErrMessage)),
      FErrorCode(ErrorCode),
      FErrorMessage(EngineErrorText(ErrorCode, ErrMessage)) {}

// Rethrowing is the only way to reach the object behind an exception_ptr; anything not derived
// from std::exception lands in the catch-all.
std::string QVNExceptionText(const std::exception_ptr& Error) {
  try {
    std::rethrow_exception(Error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace qvn
