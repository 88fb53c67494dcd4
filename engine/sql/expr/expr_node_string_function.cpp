#include "engine/sql/expr/expr_node_string_function.h"

#include <cmath>
#include <vector>

#include "engine/errors/exceptions.h"
#include "engine/sql/expr/expr_errors.h"
#include "engine/sql/expr/expr_node_cast.h"
#include "platform/os/locale.h"

namespace qvn {
namespace {

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Byte offsets at which the characters of Text start, plus Text's size.
std::vector<size_t> CharacterStarts(std::string_view Text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < Text.size(); ++i)
    if (!IsContinuationByte(Text[i])) starts.push_back(i);
  starts.push_back(Text.size());
  return starts;
}

int64_t CharacterCount(std::string_view Text) {
  int64_t n = 0;
  for (char c : Text)
    if (!IsContinuationByte(c)) ++n;
  return n;
}

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

TQVNExprNodeStringFunction::TQVNExprNodeStringFunction(TQVNDataOperator Operator, bool CaseInsensitive,
                                                       bool PartialKey)
    : TQVNExprNode(Operator, CaseInsensitive, PartialKey) {}

TQVNVariant& TQVNExprNodeStringFunction::GetDataValue() {
  switch (Operator) {
    case doCONCAT:
      EvaluateConcat();
      break;
    case doUPPER:
      EvaluateCase(true);
      break;
    case doLOWER:
      EvaluateCase(false);
      break;
    case doTRIM:
      EvaluateTrim(true, true);
      break;
    case doLTRIM:
      EvaluateTrim(true, false);
      break;
    case doRTRIM:
      EvaluateTrim(false, true);
      break;
    case doLENGTH:
      EvaluateLength();
      break;
    case doPOS:
      EvaluatePos();
      break;
    case doSUBSTRING:
      EvaluateSubstring();
      break;
    default:
      throw EQVNException(QVNErrUnknownStringOperator, "Unknown operator: '%s'",
                          {DataOperatorName(Operator)});
  }
  TakeDeclaredType();
  return Value;
}

// The text is built in the string kind of its argument; the result is then
// held in the type the node declares (a fixed-length or wide string type, or
// plain text for an argument that is not a string).
void TQVNExprNodeStringFunction::TakeDeclaredType() {
  TQVNBaseFieldType type = AdvancedTypeToBaseType(GetDataType());
  if (Value.IsNull()) {
    Value.Clear(type);
  } else {
    Value.Cast(type);
  }
}

// Every argument as text, joined; a NULL argument adds nothing.
void TQVNExprNodeStringFunction::EvaluateConcat() {
  TQVNVariant part;
  for (size_t i = 0; i < Children.size(); ++i) {
    part.Assign(Children[i]->GetDataValue(), true);
    if (!IsStringBaseType(part.DataType())) part.Cast(bftVarchar);
    if (i == 0) {
      Value.Assign(part, true);
    } else {
      Value.Add(part);
    }
  }
}

// Sets Value to Text in the string kind (8-bit or wide) of Source; an empty
// text is NULL.
static void SetText(TQVNVariant& Value, const TQVNVariant& Source, const std::string& Text) {
  if (IsWideStringBaseType(Source.DataType()) || Source.DataType() == bftWideClob) {
    Value.SetAsWideString(platform::Utf8ToUtf16(Text));
  } else {
    Value.SetAsAnsiString(Text);
  }
}

void TQVNExprNodeStringFunction::EvaluateCase(bool Upper) {
  TQVNVariant& arg = Children[0]->GetDataValue();
  if (arg.IsNull()) {
    Value.Clear(bftVarchar);
    return;
  }
  std::string text = arg.AsAnsiString();
  SetText(Value, arg, Upper ? platform::Utf8UpperCase(text) : platform::Utf8LowerCase(text));
}

void TQVNExprNodeStringFunction::EvaluateTrim(bool Left, bool Right) {
  TQVNVariant& arg = Children[0]->GetDataValue();
  if (arg.IsNull()) {
    Value.Clear(bftVarchar);
    return;
  }
  std::string text = arg.AsAnsiString();
  size_t begin = 0, end = text.size();
  if (Left)
    while (begin < end && IsBlankOrControl(text[begin])) ++begin;
  if (Right)
    while (end > begin && IsBlankOrControl(text[end - 1])) --end;
  SetText(Value, arg, text.substr(begin, end - begin));
}

void TQVNExprNodeStringFunction::EvaluateLength() {
  TQVNVariant& arg = Children[0]->GetDataValue();
  int64_t n = arg.IsNull() ? 0 : CharacterCount(arg.AsAnsiString());
  Value.SetAsInteger(n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n));
}

void TQVNExprNodeStringFunction::EvaluatePos() {
  TQVNVariant& sub = Children[0]->GetDataValue();
  TQVNVariant& text = Children[1]->GetDataValue();
  if (sub.IsNull() || text.IsNull()) {
    Value.Clear(bftSignedInt32);
    return;
  }
  std::string haystack = text.AsAnsiString();
  size_t at = haystack.find(sub.AsAnsiString());
  int64_t pos = at == std::string::npos ? 0 : CharacterCount(std::string_view(haystack).substr(0, at)) + 1;
  Value.SetAsInteger(static_cast<int32_t>(pos));
}

// Characters from the 1-based start; a start below 1 counts as 1, a length
// past the end stops at the end.
void TQVNExprNodeStringFunction::EvaluateSubstring() {
  TQVNVariant& arg = Children[0]->GetDataValue();
  TQVNVariant& startValue = Children[1]->GetDataValue();
  bool hasLength = Children.size() > 2;
  TQVNVariant* lengthValue = hasLength ? &Children[2]->GetDataValue() : nullptr;
  if (arg.IsNull() || startValue.IsNull() || (lengthValue && lengthValue->IsNull())) {
    Value.Clear(IsWideStringBaseType(arg.DataType()) ? bftWideVarchar : bftVarchar);
    return;
  }
  std::string text = arg.AsAnsiString();
  std::vector<size_t> starts = CharacterStarts(text);
  int64_t count = static_cast<int64_t>(starts.size()) - 1;
  double start = std::trunc(startValue.AsDouble());
  double length = lengthValue ? std::trunc(lengthValue->AsDouble()) : static_cast<double>(count);
  if (start < 1) start = 1;
  std::string result;
  if (start <= static_cast<double>(count) && length > 0) {
    int64_t first = static_cast<int64_t>(start) - 1;
    int64_t last =
        length >= static_cast<double>(count - first) ? count : first + static_cast<int64_t>(length);
    result = text.substr(starts[static_cast<size_t>(first)],
                         starts[static_cast<size_t>(last)] - starts[static_cast<size_t>(first)]);
  }
  SetText(Value, arg, result);
}

// Every function but LENGTH and POS gives text: a string argument keeps its
// string type, anything else (a number, a date, a large object) is written as
// text.
TQVNAdvancedFieldType TQVNExprNodeStringFunction::GetDataType() {
  switch (Operator) {
    case doLENGTH:
    case doPOS:
      return aftInteger;
    case doCONCAT: {
      TQVNAdvancedFieldType common = TQVNExprNode::GetDataType();
      return IsStringAdvancedType(common) ? common : aftString;
    }
    default:
      break;
  }
  TQVNAdvancedFieldType arg = Children[0]->GetDataType();
  if (IsStringAdvancedType(arg)) return arg;
  if (arg == aftWideMemo) return aftWideString;
  return aftString;
}

int32_t TQVNExprNodeStringFunction::GetDataSize() {
  switch (Operator) {
    case doLENGTH:
    case doPOS:
      return 0;
    case doCONCAT:
      return TQVNExprNode::GetDataSize();
    default:
      break;
  }
  TQVNAdvancedFieldType arg = Children[0]->GetDataType();
  if (IsStringAdvancedType(arg) || IsBytesAdvancedType(arg)) return Children[0]->GetDataSize();
  // The text of another type is as long as that type's text can be.
  return TQVNExprNodeCast::TextSizeOfType(arg);
}

}  // namespace qvn
