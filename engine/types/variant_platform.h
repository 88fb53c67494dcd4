#pragma once
// Conversions between engine values and the dataset framework's variants
// (field values, parameter values, Locate keys).
//
// Platform kind -> engine value (SetAsVariant): empty and null give NULL of
// the value's type; a boolean, integer, 64-bit integer, double, currency, date
// or text is set through the setter of that kind, so a typed value converts it
// into its own type; bytes are set as a BLOB value; an array raises 30113
// "Unsupported Variant Type %s" with the kind's number.
//
// Engine value -> platform kind (GetAsVariant): NULL gives null; texts and
// BLOB data give text (UTF-8); byte strings give bytes; integers up to 32 bits
// an integer, wider ones and bftUnsignedInt32 a 64-bit integer; floats and
// currency a double; dates, times and date-times a date; logicals a boolean;
// any other type raises 30114 "Unsupported Variant Type %s" with its name.

#include "engine/types/variant.h"
#include "platform/data/variant.h"

namespace qvn {

platform::TVariant GetAsVariant(const TQVNVariant& Value);
void SetAsVariant(TQVNVariant& Value, const platform::TVariant& Source);

}  // namespace qvn
