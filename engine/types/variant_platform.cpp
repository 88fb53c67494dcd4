/*
 * Converts between engine values and the platform's variants. GetAsVariant picks the variant kind
 * from the engine value's base type. SetAsVariant picks the engine setter from the variant's kind,
 * so the target value's own setter converts the input into its type.
 */
#include "engine/types/variant_platform.h"

#include <string>

#include "engine/types/types_errors.h"
#include "engine/types/variant_cast.h"

namespace qvn {

using platform::TVariant;

TVariant GetAsVariant(const TQVNVariant& Value) {
  if (Value.IsNull()) return TVariant::Null();
  switch (Value.DataType()) {
    case bftChar:
    case bftVarchar:
    case bftWideChar:
    case bftWideVarchar:
    case bftBlob:
    case bftClob:
    case bftWideClob:
      return TVariant(Value.AsAnsiString());
    case bftBytes:
    case bftVarBytes: {
      // The data size of a byte string counts one terminator byte, which is dropped here; a size
      // of 0 gives empty bytes rather than a negative length.
      const int32_t size = Value.DataSize() > 0 ? Value.DataSize() - 1 : 0;
      return TVariant::FromBytes(std::string_view(reinterpret_cast<const char*>(Value.pData()), size));
    }
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
      // These types fit a 32-bit signed integer. bftUnsignedInt32 can reach 4294967295, so it goes
      // through the 64-bit path with bftSignedInt64.
      return TVariant(Value.AsInteger());
    case bftSignedInt64:
    case bftUnsignedInt32:
      return TVariant(Value.AsInt64());
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency:
      return TVariant(Value.AsDouble());
    case bftDate:
      return TVariant::FromDateTime(Value.AsTDate());
    case bftTime:
      return TVariant::FromDateTime(Value.AsTTime());
    case bftDateTime:
      return TVariant::FromDateTime(Value.AsTDateTime());
    case bftLogical:
      return TVariant(Value.AsBoolean());
    default:
      throw EQVNException(QVNErrUnsupportedValueForPlatform, "Unsupported Variant Type %s",
                          {QVNTypeName(Value.DataType())});
  }
}

void SetAsVariant(TQVNVariant& Value, const TVariant& Source) {
  switch (Source.VarType()) {
    case platform::varEmpty:
    case platform::varNull:
      // Clear is given the value's current type, so the result is a NULL of that type, not an
      // untyped value.
      Value.Clear(Value.DataType());
      return;
    case platform::varBoolean:
      Value.SetAsBoolean(Source.AsBoolean());
      return;
    case platform::varInteger:
      Value.SetAsInteger(Source.AsInteger());
      return;
    case platform::varInt64:
      Value.SetAsInt64(Source.AsInt64());
      return;
    case platform::varDouble:
      Value.SetAsDouble(Source.AsDouble());
      return;
    case platform::varCurrency:
      // The platform currency is an integer scaled by 10000, so 123450 becomes 12.345 before it is
      // stored.
      Value.SetAsCurrency(static_cast<double>(Source.AsCurrency()) / 10000.0);
      return;
    case platform::varDate:
      Value.SetAsTDateTime(Source.AsDateTime());
      return;
    case platform::varString:
      Value.SetAsAnsiString(Source.AsString());
      return;
    case platform::varBytes: {
      const std::vector<uint8_t> bytes = Source.AsBytes();
      // Raw bytes from the platform are always stored as a BLOB, whatever the value's previous
      // type.
      Value.SetAsBlob(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      return;
    }
    default:
      // The error reports the variant kind as its number, since only engine types have names for
      // messages.
      throw EQVNException(QVNErrUnsupportedPlatformVariant, "Unsupported Variant Type %s",
                          {std::to_string(static_cast<int>(Source.VarType()))});
  }
}

}  // namespace qvn
