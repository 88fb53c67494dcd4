/*
 * Evaluates the date and time functions SYSDATE, CURRENT_DATE, CURRENT_TIME, TODATE, TOSTRING and
 * EXTRACT into the node's Value. The clock functions read the local time afresh on each
 * evaluation. TODATE and TOSTRING parse and print through the formatter set by SetDateFormat,
 * which must be set before those operators are evaluated or typed. Conversion errors from the
 * platform are rethrown as engine errors that name the function.
 */
#include "engine/sql/expr/expr_node_date_function.h"

#include <chrono>
#include <ctime>

#include "engine/errors/exceptions.h"
#include "engine/sql/expr/date_formater.h"
#include "engine/sql/expr/expr_errors.h"
#include "engine/types/variant_cast.h"
#include "platform/os/date_time.h"
#include "platform/os/sys_errors.h"

namespace qvn {
namespace {

// The local date and time now, to the millisecond.
TQVNDateTime LocalNow() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The milliseconds come from the same clock reading as the seconds, so both describe one
  // instant.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  TQVNDateTime dt;
  // std::tm counts years from 1900 and months from 0.
  dt.Date = EncodeQVNDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  // A leap second reads as the last millisecond of its minute.
  int second = local.tm_sec > 59 ? 59 : local.tm_sec;
  dt.Time = EncodeQVNTime(local.tm_hour, local.tm_min, second, static_cast<int>(ms));
  return dt;
}

std::string ExtractFieldName(TQVNDateTimeExtractField Field) {
  static const char* const Names[] = {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};
  // Indexed by the field enum; any later value gives an empty name.
  return Field <= dtefSecond ? Names[Field] : "";
}

}  // namespace

TQVNExprNodeDateFunction::TQVNExprNodeDateFunction(TQVNDataOperator Operator, bool CaseInsensitive,
                                                   bool PartialKey)
    : TQVNExprNode(Operator, CaseInsensitive, PartialKey) {}

TQVNExprNodeDateFunction::~TQVNExprNodeDateFunction() = default;

void TQVNExprNodeDateFunction::SetDateFormat(const std::string& Format) {
  DateFormater = std::make_unique<TDateFormater>(Format);
}

TQVNVariant& TQVNExprNodeDateFunction::GetDataValue() {
  switch (Operator) {
    case doSYSDATE:
      // Each clock node takes its own reading, so CURRENT_DATE and CURRENT_TIME in one query may
      // fall on either side of midnight.
      Value.SetAsQVNDateTime(LocalNow());
      break;
    case doCURRENT_DATE:
      Value.SetAsQVNDate(LocalNow().Date);
      break;
    case doCURRENT_TIME:
      Value.SetAsQVNTime(LocalNow().Time);
      break;
    case doTODATE:
      EvaluateToDate();
      break;
    case doTOSTRING:
      EvaluateToString();
      break;
    case doEXTRACT:
      EvaluateExtract();
      break;
    default:
      throw EQVNException(QVNErrUnknownDateOperator, "Unknown operator: '%s'", {DataOperatorName(Operator)});
  }
  return Value;
}

// The text is read by the pattern; what the pattern declares decides the
// result's type. A date-and-time pattern whose text has no day gives the time
// of day without a date, which reads as the time alone, and one without a time
// of day gives midnight, which reads as the date alone.
void TQVNExprNodeDateFunction::EvaluateToDate() {
  TQVNVariant& arg = Children[0]->GetDataValue();
  // The declared type comes from the formatter, so a NULL argument still yields a NULL of that
  // type.
  TQVNAdvancedFieldType declared = GetDataType();
  if (arg.IsNull()) {
    Value.Clear(AdvancedTypeToBaseType(declared));
    return;
  }
  double dt = 0;
  try {
    dt = DateFormater->ToDate(arg.AsAnsiString());
  } catch (const platform::EConvertError& e) {
    throw EQVNException(QVNErrToDateInvalidArgument, "Invalid argument in function '%s': %s",
                        {"TODATE", std::string(e.what())});
  }
  int64_t days = 0;
  int32_t msecs = 0;
  platform::SplitDateTime(dt, days, msecs);
  switch (declared) {
    case aftTime:
      // Only the time of day is kept; any date in the text is dropped.
      Value.SetAsQVNTime(msecs);
      break;
    case aftDate:
      Value.SetAsQVNDate(DateTimeToQVNDate(dt));
      break;
    default:
      // Day 0 is taken as having no date, so the pair keeps only the milliseconds.
      Value.SetAsQVNDateTime(days == 0 ? TQVNDateTime{QVNNoDate, msecs} : DateTimeToQVNDateTime(dt));
      break;
  }
}

void TQVNExprNodeDateFunction::EvaluateToString() {
  TQVNVariant& arg = Children[0]->GetDataValue();
  if (arg.IsNull()) {
    // A NULL argument gives a NULL varchar, matching the declared string type.
    Value.Clear(bftVarchar);
    return;
  }
  std::string text;
  try {
    text = DateFormater->ToString(arg.AsTDateTime());
  } catch (const platform::EConvertError& e) {
    // A date outside the calendar has no text.
    throw EQVNException(QVNErrToStringInvalidArgument, "Invalid argument in function '%s': %s",
                        {"TOSTRING", std::string(e.what())});
  }
  Value.SetAsAnsiString(text);
}

void TQVNExprNodeDateFunction::EvaluateExtract() {
  TQVNVariant& arg = Children[0]->GetDataValue();
  if (arg.IsNull()) {
    // A NULL argument gives a NULL unsigned 16-bit value, the base type of the word result.
    Value.Clear(bftUnsignedInt16);
    return;
  }
  int part = 0;
  // The fields from HOUR on (HOUR, MINUTE, SECOND) read the value as a time, and its milliseconds
  // are dropped.
  if (ExtractDateTimeField >= dtefHour) {
    int hour, minute, second, msec;
    DecodeQVNTime(arg.AsQVNTime(), hour, minute, second, msec);
    part = ExtractDateTimeField == dtefHour ? hour : (ExtractDateTimeField == dtefMinute ? minute : second);
  } else {
    // A time's milliseconds would read as a day number.
    if (arg.DataType() == bftTime) {
      // The check comes before decoding, so EXTRACT(YEAR FROM a time) raises the extract error
      // naming YEAR and the time type.
      throw EQVNException(QVNErrExtractFromType, "Cannot extract %s from a value of type '%s'",
                          {ExtractFieldName(ExtractDateTimeField), QVNTypeName(bftTime)});
    }
    int year, month, day;
    try {
      // A date the calendar cannot decode raises the invalid-argument error for EXTRACT.
      DecodeQVNDate(arg.AsQVNDate(), year, month, day);
    } catch (const platform::EConvertError& e) {
      throw EQVNException(QVNErrExtractInvalidArgument, "Invalid argument in function '%s': %s",
                          {"EXTRACT", std::string(e.what())});
    }
    part = ExtractDateTimeField == dtefYear ? year : (ExtractDateTimeField == dtefMonth ? month : day);
  }
  // The part is stored as a word, matching the declared type.
  Value.SetAsWord(static_cast<uint16_t>(part));
}

TQVNAdvancedFieldType TQVNExprNodeDateFunction::GetDataType() {
  switch (Operator) {
    case doSYSDATE:
      return aftDateTime;
    case doCURRENT_DATE:
      return aftDate;
    case doCURRENT_TIME:
      return aftTime;
    case doTODATE:
      // The pattern decides whether the result is a date, a time or a date-and-time.
      return DateFormater->GetDataType();
    case doTOSTRING:
      return aftString;
    case doEXTRACT:
      return aftWord;
    default:
      throw EQVNException(QVNErrUnknownDateOperatorType, "Unknown operator: '%s'",
                          {DataOperatorName(Operator)});
  }
}

int32_t TQVNExprNodeDateFunction::GetDataSize() {
  // Only TOSTRING has a size: the longest output of the formatter.
  return Operator == doTOSTRING ? DateFormater->GetStringMaxSize() : 0;
}

}  // namespace qvn
