#pragma once
// The universal cast between base types, and the helpers that read the data
// of a value in the layout of engine/types/variant.h.
//
// Rules by source:
// - Texts to integers: the integer reader ("$1F" hexadecimal allowed); to
//   floats: the float reader with "." as decimal separator whatever the
//   regional settings; to currency: the regional currency reader.
// - 8-bit text to dates: the fixed forms first ("2022-11-20 10:30:00",
//   "2022-11-20", "10:30:00"), then the regional reader; wide text to dates:
//   the regional reader only.
// - Text to bftLogical: true exactly for "1" and "TRUE" in any case.
// - Numbers to text: decimal integers; floats and currency in the regional
//   form. Dates to text in the regional form: the no-date date gives the
//   empty text; a time, midnight included, is always written, also as a
//   date-time without a date.
// - Numbers among themselves: floats truncate toward zero. A value that does
//   not fit the target type fails the cast instead of wrapping.
// - Numbers to dates are raw engine values: an integer is the day number, the
//   milliseconds of a time (0 to 86 399 999) or the date of a date-time; a
//   float gives its integer part, and for a date-time its fraction as the time.
// - bftDate to numbers: the day number; to bftTime: the day number modulo a
//   day; bftTime to numbers or bftDate: the milliseconds.
// - BLOBs and byte strings to text: their bytes.
// Any failure of a supported conversion raises 30051 "Cannot cast from '%s'
// to '%s'"; a pair without a conversion raises 30052 with the same message.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/types/field_types.h"

namespace qvn {

// Converts Size bytes of SourceType into the data of TargetType.
std::vector<uint8_t> QVNCastData(const uint8_t* Data, int32_t Size, TQVNBaseFieldType SourceType,
                                 TQVNBaseFieldType TargetType);

// The text of 8-bit data (up to its first zero byte, within Size bytes).
std::string_view QVNText8Of(const uint8_t* Data, int32_t Size);
// The text of UTF-16 data (up to its first zero unit, within Size bytes).
std::u16string QVNText16Of(const uint8_t* Data, int32_t Size);

// Data of a text value: the text and its terminating zero.
std::vector<uint8_t> QVNText8Data(std::string_view Text);
std::vector<uint8_t> QVNText16Data(std::u16string_view Text);

// The name of a base type in messages ("INTEGER", "STRING", "Unknown").
std::string QVNTypeName(TQVNBaseFieldType Type);

}  // namespace qvn
