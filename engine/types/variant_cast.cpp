/*
 * Converts the raw data of a value from one base field type into freshly built data of another.
 * QVNCastData wraps the source in a TSource and rejects unknown types and data too short for a
 * fixed-size type. Convert then picks an encoder by the target's kind, and each To* reader
 * switches on the source kind. Readers and encoders signal an impossible pair by throwing the
 * internal TUnsupportedCast, and bad values by the platform's exceptions. QVNCastData maps these
 * to the engine's unsupported-cast and cast-failed errors respectively. The text helpers here also
 * fix the data layout of texts: units up to the first zero, written back with one terminating
 * zero.
 */
#include "engine/types/variant_cast.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/errors/exceptions.h"
#include "engine/types/types_errors.h"
#include "platform/os/date_time.h"
#include "platform/os/locale.h"
#include "platform/os/number_format.h"
#include "platform/os/sys_errors.h"

namespace qvn {

// Extended values are moved as exactly 10 bytes with memcpy. That only matches the long double
// object when it is the 64-bit-mantissa x87 format, so other platforms fail to build here.
static_assert(std::numeric_limits<long double>::digits == 64, "bftExtended needs the x87 80-bit format");

namespace {

// A pair of types that the cast routine does not convert.
struct TUnsupportedCast {};

using TBytes = std::vector<uint8_t>;
using Int128 = __int128;

// Groups base types by how their data is read and written, so the conversion tables switch over
// kinds instead of individual types.
enum TKind : uint8_t {
  kNone,
  kText8,
  kText16,
  kSigned,
  kUnsigned,
  kFloat,
  kCurrency,
  kDate,
  kTime,
  kDateTime,
  kLogical,
  kBlob,  // bftBlob and bftClob: bytes
  kWideClob,
  kBytes,
};

// Every type not listed maps to kNone, which QVNCastData rejects as an unsupported cast.
TKind KindOf(TQVNBaseFieldType t) {
  switch (t) {
    case bftChar:
    case bftVarchar:
      return kText8;
    case bftWideChar:
    case bftWideVarchar:
      return kText16;
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
      return kSigned;
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32:
      return kUnsigned;
    case bftSingle:
    case bftDouble:
    case bftExtended:
      return kFloat;
    case bftCurrency:
      return kCurrency;
    case bftDate:
      return kDate;
    case bftTime:
      return kTime;
    case bftDateTime:
      return kDateTime;
    case bftLogical:
      return kLogical;
    case bftBlob:
    case bftClob:
      return kBlob;
    case bftWideClob:
      return kWideClob;
    case bftBytes:
    case bftVarBytes:
      return kBytes;
    default:
      return kNone;
  }
}

// The source value with its data checked against its type's size.
struct TSource {
  const uint8_t* Data;
  int32_t Size;
  TQVNBaseFieldType Type;
  TKind Kind;

  // memcpy reads values from data that may not be aligned for T.
  template <typename T>
  T Read() const {
    T v;
    std::memcpy(&v, Data, sizeof(T));
    return v;
  }

  std::string_view Text8() const { return QVNText8Of(Data, Size); }
  std::u16string Text16() const { return QVNText16Of(Data, Size); }
  // The bytes of a BLOB or byte string, without the terminating zero.
  std::string_view RawBytes() const {
    const int32_t n = Size > 0 ? Size - 1 : 0;
    return {reinterpret_cast<const char*>(Data), static_cast<size_t>(n)};
  }
};

// bftSignedInt64 is the remaining signed type, read through the default.
int64_t ReadSigned(const TSource& s) {
  switch (s.Type) {
    case bftSignedInt8:
      return s.Read<int8_t>();
    case bftSignedInt16:
      return s.Read<int16_t>();
    case bftSignedInt32:
      return s.Read<int32_t>();
    default:
      return s.Read<int64_t>();
  }
}

// bftUnsignedInt32 is the remaining unsigned type, read through the default.
uint64_t ReadUnsigned(const TSource& s) {
  switch (s.Type) {
    case bftUnsignedInt8:
      return s.Read<uint8_t>();
    case bftUnsignedInt16:
      return s.Read<uint16_t>();
    default:
      return s.Read<uint32_t>();
  }
}

long double ReadFloat(const TSource& s) {
  switch (s.Type) {
    case bftSingle:
      return s.Read<float>();
    case bftDouble:
      return s.Read<double>();
    // v starts at zero so that the bytes of long double beyond the 10 copied are defined.
    default: {
      long double v = 0;
      std::memcpy(&v, s.Data, 10);
      return v;
    }
  }
}

// Any nonzero word counts as true, not only 0xFFFF.
bool ReadLogical(const TSource& s) { return s.Read<uint16_t>() != 0; }

TQVNDateTime ReadDateTime(const TSource& s) { return ReadQVNDateTime(s.Data); }

template <typename T>
TBytes FixedBytes(T Value) {
  TBytes b(sizeof(T));
  std::memcpy(b.data(), &Value, sizeof(T));
  return b;
}

TBytes BytesWithZero(std::string_view Bytes) {
  TBytes b(Bytes.size() + 1, 0);
  if (!Bytes.empty()) std::memcpy(b.data(), Bytes.data(), Bytes.size());
  return b;
}

// The view points into Units, so Units must outlive it. Each caller uses it within one full
// expression, where a temporary string stays alive.
std::string_view UnitsAsBytes(const std::u16string& Units) {
  return {reinterpret_cast<const char*>(Units.data()), Units.size() * 2};
}

// An odd trailing byte is dropped: 5 bytes give 2 units.
std::u16string BytesAsUnits(std::string_view Bytes) {
  std::u16string u(Bytes.size() / 2, u'\0');
  if (!u.empty()) std::memcpy(u.data(), Bytes.data(), u.size() * 2);
  return u;
}

// NaN and infinities raise the platform overflow error, which QVNCastData reports as a failed
// cast.
long double TruncToWhole(long double v) {
  if (!std::isfinite(v)) throw platform::EOverflow();
  return std::trunc(v);
}

Int128 WholeToInt128(long double v) {
  const long double w = TruncToWhole(v);
  // The bound keeps the conversion well inside Int128's range (about 1.7e38); a larger whole
  // number raises instead of converting out of range.
  if (std::fabs(w) > 1.0e30L) throw platform::EIntOverflow();
  return static_cast<Int128>(w);
}

int32_t ToInt32(Int128 v) {
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    throw platform::EIntOverflow();
  }
  return static_cast<int32_t>(v);
}

// Valid milliseconds of a day: 0 up to MSecsPerDay - 1.
bool IsTimeOfDay(Int128 ms) { return ms >= 0 && ms < MSecsPerDay; }

// ---------------------------------------------------------------------------
// Targets.

std::string ToText8(const TSource& s) {
  switch (s.Kind) {
    case kText8:
      return std::string(s.Text8());
    case kText16:
      return platform::Utf16ToUtf8(s.Text16());
    case kSigned:
      return std::to_string(ReadSigned(s));
    case kUnsigned:
      return std::to_string(ReadUnsigned(s));
    case kFloat:
      // Single values are written with 7 significant digits, the other floats with 15.
      return platform::FloatToStr(ReadFloat(s), s.Type == bftSingle ? 7 : 15);
    case kCurrency:
      return platform::CurrToStr(s.Read<double>());
    case kDate: {
      const int32_t d = s.Read<int32_t>();
      // A date without a day becomes the empty text, and an empty text is NULL.
      if (d == QVNNoDate) return {};
      return platform::DateToStr(QVNDateToDateTime(d));
    }
    case kTime:
      return platform::TimeToStr(QVNTimeToDateTime(s.Read<int32_t>()));
    case kDateTime: {
      const TQVNDateTime v = ReadDateTime(s);
      // Without a date it is a time of day, midnight included.
      if (v.Date == QVNNoDate) return platform::TimeToStr(QVNTimeToDateTime(v.Time));
      return platform::DateTimeToStr(QVNDateTimeToDateTime(v));
    }
    case kLogical:
      return ReadLogical(s) ? "True" : "False";
    case kBlob:
    case kBytes:
      // BLOB and byte data are taken as they are, as 8-bit text bytes.
      return std::string(s.RawBytes());
    case kWideClob:
      return platform::Utf16ToUtf8(BytesAsUnits(s.RawBytes()));
    default:
      throw TUnsupportedCast();
  }
}

// Only wide sources are taken over unit for unit; every other kind goes through its 8-bit text and
// UTF-8 decoding.
std::u16string ToText16(const TSource& s) {
  switch (s.Kind) {
    case kText16:
      return s.Text16();
    case kWideClob:
      return BytesAsUnits(s.RawBytes());
    default:
      return platform::Utf8ToUtf16(ToText8(s));
  }
}

// The text is parsed as an Int64, so text beyond that range fails here; narrower targets are
// checked later in IntegerBytes.
Int128 ParseInteger(const TSource& s) {
  const std::string text = s.Kind == kText8 ? std::string(s.Text8()) : platform::Utf16ToUtf8(s.Text16());
  return platform::StrToInt64(text);
}

Int128 ToInteger(const TSource& s) {
  switch (s.Kind) {
    case kText8:
    case kText16:
      return ParseInteger(s);
    case kSigned:
      return ReadSigned(s);
    case kUnsigned:
      return ReadUnsigned(s);
    case kFloat:
      // Floats truncate toward zero: 2.9 gives 2 and -2.9 gives -2.
      return WholeToInt128(ReadFloat(s));
    case kCurrency:
      return WholeToInt128(s.Read<double>());
    case kDate:
    case kTime:
      // Day numbers and milliseconds convert as their raw Integer.
      return s.Read<int32_t>();
    case kLogical:
      return ReadLogical(s) ? 1 : 0;
    default:
      throw TUnsupportedCast();
  }
}

TBytes IntegerBytes(Int128 v, TQVNBaseFieldType Target) {
  // Raises the platform integer-overflow error when v is outside the target's range. For example,
  // 300 cast to bftUnsignedInt8 fails rather than being stored as 44.
  auto fit = [&](auto sample) {
    using T = decltype(sample);
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
      throw platform::EIntOverflow();
    return FixedBytes(static_cast<T>(v));
  };
  switch (Target) {
    case bftSignedInt8:
      return fit(int8_t());
    case bftSignedInt16:
      return fit(int16_t());
    case bftSignedInt32:
      return fit(int32_t());
    case bftSignedInt64:
      return fit(int64_t());
    case bftUnsignedInt8:
      return fit(uint8_t());
    case bftUnsignedInt16:
      return fit(uint16_t());
    default:
      return fit(uint32_t());
  }
}

std::string TextOf(const TSource& s) {
  return s.Kind == kText8 ? std::string(s.Text8()) : platform::Utf16ToUtf8(s.Text16());
}

long double ToFloat(const TSource& s) {
  switch (s.Kind) {
    case kText8:
    case kText16:
      // The text is parsed with '.' passed as the decimal separator.
      return platform::StrToFloat(TextOf(s), '.');
    case kSigned:
      return static_cast<long double>(ReadSigned(s));
    case kUnsigned:
      return static_cast<long double>(ReadUnsigned(s));
    case kFloat:
      return ReadFloat(s);
    case kCurrency:
      return s.Read<double>();
    case kDate:
    case kTime:
      return s.Read<int32_t>();
    case kLogical:
      return ReadLogical(s) ? 1 : 0;
    default:
      throw TUnsupportedCast();
  }
}

TBytes FloatBytes(long double v, TQVNBaseFieldType Target) {
  if (Target == bftSingle) {
    // Only finite values out of range raise; infinities and NaN convert as they are.
    if (std::isfinite(v) && std::fabs(v) > FLT_MAX) throw platform::EOverflow();
    return FixedBytes(static_cast<float>(v));
  }
  if (Target == bftDouble) {
    if (std::isfinite(v) && std::fabs(v) > DBL_MAX) throw platform::EOverflow();
    return FixedBytes(static_cast<double>(v));
  }
  // Extended targets keep the full long double as its 10 x87 bytes.
  TBytes b(10);
  std::memcpy(b.data(), &v, 10);
  return b;
}

double ToCurrency(const TSource& s) {
  // Texts use the platform's currency parser; other kinds go through the float reading and must
  // fit a double.
  if (s.Kind == kText8 || s.Kind == kText16) return platform::StrToCurr(TextOf(s));
  const long double v = ToFloat(s);
  if (std::isfinite(v) && std::fabs(v) > DBL_MAX) throw platform::EOverflow();
  return static_cast<double>(v);
}

int32_t ToDate(const TSource& s) {
  switch (s.Kind) {
    case kText8: {
      const std::string_view text = s.Text8();
      TQVNDateTime dt;
      int32_t d = 0;
      // 8-bit text is tried as a full date-time (keeping its date), then as a date, and only then
      // with the platform parser, which raises on failure.
      if (TryParseQVNDateTime(text, dt)) return dt.Date;
      if (TryParseQVNDate(text, d)) return d;
      return DateTimeToQVNDate(platform::StrToDate(text));
    }
    case kText16:
      return DateTimeToQVNDate(platform::StrToDate(platform::Utf16ToUtf8(s.Text16())));
    case kSigned:
    case kUnsigned:
      // A number is taken as the day number itself and must fit an Integer.
      return ToInt32(ToInteger(s));
    case kFloat:
    case kCurrency:
      // A float's fraction is dropped: 3.7 gives day 3.
      return ToInt32(WholeToInt128(ToFloat(s)));
    case kDate:
    case kTime:
      return s.Read<int32_t>();
    case kDateTime:
      return ReadDateTime(s).Date;
    default:
      throw TUnsupportedCast();
  }
}

int32_t ToTime(const TSource& s) {
  switch (s.Kind) {
    case kText8: {
      int32_t t = 0;
      // The engine's own time form is tried first, then the platform parser.
      if (TryParseQVNTime(s.Text8(), t)) return t;
      return DateTimeToQVNTime(platform::StrToTime(s.Text8()));
    }
    case kText16:
      return DateTimeToQVNTime(platform::StrToTime(platform::Utf16ToUtf8(s.Text16())));
    case kSigned:
    case kUnsigned: {
      // An integer is taken as the milliseconds themselves; one that is no
      // time of day is refused rather than stored as an impossible time.
      const Int128 v = ToInteger(s);
      if (!IsTimeOfDay(v)) throw platform::EConvertError("Invalid argument to time encode");
      return static_cast<int32_t>(v);
    }
    case kFloat:
    case kCurrency: {
      // The whole part is wrapped into one day. -1 leaves -1 after C++'s truncating %, and adding
      // MSecsPerDay gives MSecsPerDay - 1.
      Int128 v = WholeToInt128(ToFloat(s)) % MSecsPerDay;
      if (v < 0) v += MSecsPerDay;
      return static_cast<int32_t>(v);
    }
    case kDate: {
      int32_t v = s.Read<int32_t>() % MSecsPerDay;
      if (v < 0) v += MSecsPerDay;
      return v;
    }
    case kTime:
      return s.Read<int32_t>();
    case kDateTime:
      return ReadDateTime(s).Time;
    default:
      throw TUnsupportedCast();
  }
}

TQVNDateTime ToDateTime(const TSource& s) {
  switch (s.Kind) {
    case kText8: {
      const std::string_view text = s.Text8();
      TQVNDateTime dt;
      int32_t d = 0;
      if (TryParseQVNDateTime(text, dt)) return dt;
      if (TryParseQVNDate(text, d)) return {d, 0};
      return DateTimeToQVNDateTime(platform::StrToDateTime(text));
    }
    case kText16:
      return DateTimeToQVNDateTime(platform::StrToDateTime(platform::Utf16ToUtf8(s.Text16())));
    case kSigned:
    case kUnsigned:
      return {ToInt32(ToInteger(s)), 0};
    case kFloat:
    case kCurrency: {
      // The whole part becomes the day and the fraction the milliseconds. For example, 2.5 gives
      // day 2 at half of MSecsPerDay.
      const long double v = ToFloat(s);
      const long double whole = TruncToWhole(v);
      Int128 ms = static_cast<Int128>(std::fabs(v - whole) * MSecsPerDay);
      // A fraction that rounds up to a full day is held at the last millisecond, so the time stays
      // within the day.
      if (ms >= MSecsPerDay) ms = MSecsPerDay - 1;
      return {ToInt32(WholeToInt128(whole)), static_cast<int32_t>(ms)};
    }
    case kDate:
      return {s.Read<int32_t>(), 0};
    case kTime:
      // A time becomes a date-time without a date.
      return {QVNNoDate, s.Read<int32_t>()};
    case kDateTime:
      return ReadDateTime(s);
    default:
      throw TUnsupportedCast();
  }
}

bool ToLogical(const TSource& s) {
  switch (s.Kind) {
    case kText8:
    case kText16: {
      std::string text = TextOf(s);
      // Only ASCII letters are upper-cased, so "true" and "True" both match.
      for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      // Only "1" and "TRUE" are true; every other text, including "yes" and "0.5", is false.
      return text == "1" || text == "TRUE";
    }
    case kSigned:
    case kUnsigned:
    case kLogical:
      return ToInteger(s) != 0;
    case kFloat:
    case kCurrency:
      return ToFloat(s) != 0;
    case kDate:
      // A date is true unless it is QVNNoDate.
      return s.Read<int32_t>() != QVNNoDate;
    case kTime:
      return s.Read<int32_t>() != 0;
    default:
      throw TUnsupportedCast();
  }
}

// BLOB and byte-string targets: bytes and one zero byte.
TBytes ToBlobBytes(const TSource& s, TQVNBaseFieldType Target) {
  // A bftWideClob target holds UTF-16 units, and bftClob holds UTF-8. Text is re-encoded only when
  // the source's encoding differs from the target's; all other pairs copy the bytes.
  const bool wantWide = Target == bftWideClob;
  switch (s.Kind) {
    case kText8:
      return wantWide ? BytesWithZero(UnitsAsBytes(platform::Utf8ToUtf16(s.Text8())))
                      : BytesWithZero(s.Text8());
    case kText16: {
      const std::u16string units = s.Text16();
      return Target == bftClob ? BytesWithZero(platform::Utf16ToUtf8(units))
                               : BytesWithZero(UnitsAsBytes(units));
    }
    case kBlob:
      // Only a bftClob source is UTF-8 text to widen; a bftBlob source is copied byte for byte,
      // even into a wide CLOB.
      if (wantWide && s.Type == bftClob) {
        return BytesWithZero(UnitsAsBytes(platform::Utf8ToUtf16(s.RawBytes())));
      }
      return BytesWithZero(s.RawBytes());
    case kWideClob:
      if (Target == bftClob) return BytesWithZero(platform::Utf16ToUtf8(BytesAsUnits(s.RawBytes())));
      return BytesWithZero(s.RawBytes());
    case kBytes:
      return BytesWithZero(s.RawBytes());
    default:
      throw TUnsupportedCast();
  }
}

TBytes Convert(const TSource& s, TQVNBaseFieldType Target) {
  switch (KindOf(Target)) {
    case kText8:
      // The text targets get their terminating zero from QVNText8Data and QVNText16Data.
      return QVNText8Data(ToText8(s));
    case kText16:
      return QVNText16Data(ToText16(s));
    case kSigned:
    case kUnsigned:
      return IntegerBytes(ToInteger(s), Target);
    case kFloat:
      return FloatBytes(ToFloat(s), Target);
    case kCurrency:
      return FixedBytes(ToCurrency(s));
    case kDate:
      return FixedBytes(ToDate(s));
    case kTime:
      return FixedBytes(ToTime(s));
    case kDateTime: {
      TBytes b(8);
      WriteQVNDateTime(b.data(), ToDateTime(s));
      return b;
    }
    case kLogical:
      // True is stored as 0xFFFF, the value the logical layout uses.
      return FixedBytes<uint16_t>(ToLogical(s) ? 0xFFFF : 0);
    case kBlob:
    case kWideClob:
    case kBytes:
      return ToBlobBytes(s, Target);
    default:
      throw TUnsupportedCast();
  }
}

// The check depends on the enum order: kSigned through kLogical are exactly the fixed-size kinds,
// so a new kind placed between them would be treated as fixed-size.
bool IsFixedSize(TKind k) { return k >= kSigned && k <= kLogical; }

}  // namespace

std::string QVNTypeName(TQVNBaseFieldType Type) { return std::string(BaseTypeToSqlName(Type)); }

// Nil data or a size of 0 or less gives an empty text. Otherwise the text ends at the first zero
// byte, or at Size when there is none.
std::string_view QVNText8Of(const uint8_t* Data, int32_t Size) {
  if (!Data || Size <= 0) return {};
  const auto* p = reinterpret_cast<const char*>(Data);
  const void* zero = std::memchr(p, 0, static_cast<size_t>(Size));
  const size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - p) : static_cast<size_t>(Size);
  return {p, n};
}

// Sizes are in bytes: an odd size drops its last byte, and under 2 bytes the text is empty.
std::u16string QVNText16Of(const uint8_t* Data, int32_t Size) {
  if (!Data || Size < 2) return {};
  const size_t units = static_cast<size_t>(Size) / 2;
  std::u16string text(units, u'\0');
  std::memcpy(text.data(), Data, units * 2);
  const size_t zero = text.find(u'\0');
  if (zero != std::u16string::npos) text.resize(zero);
  return text;
}

std::vector<uint8_t> QVNText8Data(std::string_view Text) { return BytesWithZero(Text); }

std::vector<uint8_t> QVNText16Data(std::u16string_view Text) {
  // Holds the units plus one zero unit; an empty text still yields 2 zero bytes.
  std::vector<uint8_t> b((Text.size() + 1) * 2, 0);
  if (!Text.empty()) std::memcpy(b.data(), Text.data(), Text.size() * 2);
  return b;
}

std::vector<uint8_t> QVNCastData(const uint8_t* Data, int32_t Size, TQVNBaseFieldType SourceType,
                                 TQVNBaseFieldType TargetType) {
  const TSource source{Data, Size, SourceType, KindOf(SourceType)};
  try {
    if (source.Kind == kNone || KindOf(TargetType) == kNone) throw TUnsupportedCast();
    // Only fixed-size kinds have a minimum size. Texts and BLOBs may be any length, but their data
    // must not be nil.
    if (!Data || (IsFixedSize(source.Kind) && Size < GetBaseFieldDataSize(SourceType, 0))) {
      throw platform::EConvertError("Data too short for its type");
    }
    return Convert(source, TargetType);
  } catch (const TUnsupportedCast&) {
    throw EQVNException(QVNErrCastUnsupported, "Cannot cast from '%s' to '%s'",
                        {QVNTypeName(SourceType), QVNTypeName(TargetType)});
  } catch (const std::exception&) {
    throw EQVNException(QVNErrCastFailed, "Cannot cast from '%s' to '%s'",
                        {QVNTypeName(SourceType), QVNTypeName(TargetType)});
  }
}

}  // namespace qvn
