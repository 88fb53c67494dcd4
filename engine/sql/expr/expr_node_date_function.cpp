#include "engine/sql/expr/expr_node_date_function.h"

#include <chrono>
#include <ctime>

#include "engine/errors/exceptions.h"
#include "engine/sql/expr/date_formater.h"
#include "platform/os/date_time.h"

namespace qvn {
namespace {

// The local date and time now, to the millisecond.
TQVNDateTime LocalNow() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  TQVNDateTime dt;
  dt.Date = EncodeQVNDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  // A leap second reads as the last millisecond of its minute.
  int second = local.tm_sec > 59 ? 59 : local.tm_sec;
  dt.Time = EncodeQVNTime(local.tm_hour, local.tm_min, second, static_cast<int>(ms));
  return dt;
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
      throw EQVNException(30130, "Unknown operator: '%s'", {DataOperatorName(Operator)});
  }
  return Value;
}

// A value without a day (day 0, 1899-12-30) is a time, one without a time of
// day a date, anything else a date-time.
void TQVNExprNodeDateFunction::EvaluateToDate() {
  TQVNVariant& arg = Children[0]->GetDataValue();
  if (arg.IsNull()) {
    Value.Clear(AdvancedTypeToBaseType(GetDataType()));
    return;
  }
  double dt = DateFormater->ToDate(arg.AsAnsiString());
  int64_t days = 0;
  int32_t msecs = 0;
  platform::SplitDateTime(dt, days, msecs);
  if (days == 0) {
    Value.SetAsQVNTime(msecs);
  } else if (msecs == 0) {
    Value.SetAsQVNDate(DateTimeToQVNDate(dt));
  } else {
    Value.SetAsQVNDateTime(DateTimeToQVNDateTime(dt));
  }
}

void TQVNExprNodeDateFunction::EvaluateToString() {
  TQVNVariant& arg = Children[0]->GetDataValue();
  if (arg.IsNull()) {
    Value.Clear(bftVarchar);
    return;
  }
  Value.SetAsAnsiString(DateFormater->ToString(arg.AsTDateTime()));
}

void TQVNExprNodeDateFunction::EvaluateExtract() {
  TQVNVariant& arg = Children[0]->GetDataValue();
  if (arg.IsNull()) {
    Value.Clear(bftUnsignedInt16);
    return;
  }
  int part = 0;
  if (ExtractDateTimeField >= dtefHour) {
    int hour, minute, second, msec;
    DecodeQVNTime(arg.AsQVNTime(), hour, minute, second, msec);
    part = ExtractDateTimeField == dtefHour ? hour : (ExtractDateTimeField == dtefMinute ? minute : second);
  } else {
    int year, month, day;
    DecodeQVNDate(arg.AsQVNDate(), year, month, day);
    part = ExtractDateTimeField == dtefYear ? year : (ExtractDateTimeField == dtefMonth ? month : day);
  }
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
      return DateFormater->GetDataType();
    case doTOSTRING:
      return aftString;
    case doEXTRACT:
      return aftWord;
    default:
      throw EQVNException(30287, "Unknown operator: '%s'", {DataOperatorName(Operator)});
  }
}

int32_t TQVNExprNodeDateFunction::GetDataSize() {
  return Operator == doTOSTRING ? DateFormater->GetStringMaxSize() : 0;
}

}  // namespace qvn
