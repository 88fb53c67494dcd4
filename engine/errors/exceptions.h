#pragma once
// The engine's exceptions.
//
// EQVNException: raised by engine code; carries a native error code that points
// to the raising site. Its message ends in " - Native error: " and the code.
// EQVNEngineError: raised by the dataset components when a cursor reports a
// failed record operation (codes -1 to -13).

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/errors/format.h"

namespace qvn {

class EQVNException : public std::runtime_error {
 public:
  // Message := ErrorMsg + " - Native error: " + code as "%.5d" (zero-padded to five digits).
  EQVNException(int32_t NativeErrorCode, std::string_view ErrorMsg);
  // The text is ErrorMsg formatted with Args (on a format failure ErrorMsg +
  // " Arguments are invalid!"), then " - Native error: " + code as "%5d"
  // (blank-padded to five characters).
  EQVNException(int32_t NativeErrorCode, std::string_view ErrorMsg,
                std::initializer_list<TQVNFormatArg> Args);
  EQVNException(int32_t NativeErrorCode, std::string_view ErrorMsg, const std::vector<TQVNFormatArg>& Args);

  int32_t NativeError;

  // The message without the native-error suffix.
  const std::string& Text() const { return FText; }

 private:
  std::string FText;
};

class EQVNEngineError : public std::runtime_error {
 public:
  EQVNEngineError(int32_t ErrorCode, std::string_view ErrMessage);

  int32_t ErrorCode() const { return FErrorCode; }
  const std::string& ErrorMessage() const { return FErrorMessage; }

  // The fixed text of a cursor result code (empty for -8 and unknown codes).
  static std::string_view TextOfCode(int32_t ErrorCode);

 private:
  int32_t FErrorCode;
  std::string FErrorMessage;
};

// The message of any caught exception, for logs that go on after an error
// ("unknown error" for one that is no std::exception).
std::string QVNExceptionText(const std::exception_ptr& Error);

// "Nil pointer occured": the message of every missing-object consistency check.
inline constexpr std::string_view SNilPointer = "Nil pointer occured";

}  // namespace qvn
