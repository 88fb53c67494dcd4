/*
 * Evaluates CAST. GetDataValue copies the first child's value, converts it to the target's base
 * type and, for string targets, cuts it to the size from the optional size child. GetDataSize
 * reports that size, or derives it from the source type through TextSizeOfType.
 */
#include "engine/sql/expr/expr_node_cast.h"

#include "engine/errors/exceptions.h"
#include "engine/sql/expr/expr_errors.h"
#include "platform/os/locale.h"

namespace qvn {

TQVNExprNodeCast::TQVNExprNodeCast(TQVNAdvancedFieldType CastType, bool CaseInsensitive, bool PartialKey)
    : TQVNExprNode(doCAST, CaseInsensitive, PartialKey), FCastType(CastType) {}

void TQVNExprNodeCast::SetCastSizeNode(std::unique_ptr<TQVNExprNode> SizeNode) {
  LCastSizeNode = AddChild(std::move(SizeNode));
}

TQVNVariant& TQVNExprNodeCast::GetDataValue() {
  TQVNBaseFieldType target = AdvancedTypeToBaseType(FCastType);
  TQVNVariant& source = Children[0]->GetDataValue();
  // A NULL source stays NULL but takes the target type.
  if (source.IsNull()) {
    Value.Clear(target);
    return Value;
  }
  Value.Assign(source, true);
  Value.Cast(target);
  if (IsStringBaseType(target) && !Value.IsNull()) {
    int64_t size = DefaultCastStringSize;
    if (LCastSizeNode) {
      TQVNVariant& sizeValue = LCastSizeNode->GetDataValue();
      if (!sizeValue.IsNull()) size = sizeValue.AsInt64();
    }
    // A negative size cuts the text to empty.
    if (size < 0) size = 0;
    // A cut never splits a character; sizes count bytes of 8-bit text and
    // code units of wide text.
    if (IsWideStringBaseType(target)) {
      std::u16string text = Value.AsWideString();
      if (static_cast<int64_t>(text.size()) > size) {
        Value.SetAsWideString(std::u16string(platform::Utf16Truncate(text, static_cast<size_t>(size))));
        // Casts again after the setter so that the value keeps the target's base type.
        if (!Value.IsNull()) Value.Cast(target);
      }
    } else {
      std::string text = Value.AsAnsiString();
      if (static_cast<int64_t>(text.size()) > size) {
        Value.SetAsAnsiString(std::string(platform::Utf8Truncate(text, static_cast<size_t>(size))));
        if (!Value.IsNull()) Value.Cast(target);
      }
    }
  }
  return Value;
}

int32_t TQVNExprNodeCast::GetDataSize() {
  if (!IsStringAdvancedType(FCastType)) return 0;
  if (LCastSizeNode) {
    TQVNVariant& size = LCastSizeNode->GetDataValue();
    // The size expression is also evaluated here, when the type is asked for; a NULL size means
    // DefaultCastStringSize.
    return size.IsNull() ? DefaultCastStringSize : size.AsInteger();
  }
  TQVNAdvancedFieldType source = Children[0]->GetDataType();
  // String and byte sources keep their own size, so a 10-byte column cast to a string reports 10.
  if (IsStringAdvancedType(source) || IsBytesAdvancedType(source)) return Children[0]->GetDataSize();
  return TextSizeOfType(source);
}

int32_t TQVNExprNodeCast::TextSizeOfType(TQVNAdvancedFieldType Source) {
  // Each size is the longest text of the type. Signed integers count the sign, so -2147483648 is
  // 11 characters and -32768 is 6.
  switch (Source) {
    case aftShortint:
    case aftAutoIncShortint:
      return 4;
    case aftSmallint:
    case aftAutoIncSmallint:
      return 6;
    case aftInteger:
    case aftAutoInc:
    case aftAutoIncInteger:
      return 11;
    case aftLargeint:
    case aftAutoIncLargeint:
      return 20;
    case aftByte:
    case aftAutoIncByte:
      return 3;
    case aftWord:
    case aftAutoIncWord:
      return 5;
    case aftCardinal:
    case aftAutoIncCardinal:
      return 10;
    case aftSingle:
    case aftDouble:
    case aftExtended:
      return 26;
    case aftBoolean:
      return 5;
    case aftCurrency:
      return 21;
    case aftDate:
    case aftTime:
    case aftDateTime:
    case aftTimeStamp:
      return 26;
    // Memo types report the same 4096 as DefaultCastStringSize.
    case aftMemo:
    case aftFormattedMemo:
    case aftWideMemo:
      return 4096;
    case aftGuid:
      return 38;
    default:
      throw EQVNException(QVNErrCastNodeUnsupportedType, "Unsupported data type '%s'",
                          {AdvancedTypeToSqlName(Source)});
  }
}

}  // namespace qvn
