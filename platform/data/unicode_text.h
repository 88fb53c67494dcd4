#pragma once
// UTF-8 and UTF-16 text of fields: conversion and cutting to a byte size.

#include <cstddef>
#include <string>
#include <string_view>

namespace qvn::platform {

// Invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view Text);
std::string Utf16ToUtf8(std::u16string_view Text);
// The longest prefix of at most MaxBytes bytes that does not end inside a
// character.
std::string_view Utf8Prefix(std::string_view Text, size_t MaxBytes);
// The same for UTF-16 units: a surrogate pair is never split.
std::u16string_view Utf16Prefix(std::u16string_view Text, size_t MaxUnits);

}  // namespace qvn::platform
