#pragma once
// LIKE pattern matching: '%' matches any run of characters (also none), '_'
// exactly one character, the escape character (when given) makes the next
// pattern character literal; every other pattern character must equal the text
// character under the collation (ignoring case when asked).
//
// The match runs in O(text x pattern) time at worst: a pattern such as
// '%a%a%a%a%b' never backtracks exponentially.

#include <optional>
#include <string>
#include <string_view>

namespace qvn {

// Texts are UTF-8; characters are code points. An escape character with
// nothing after it raises "Escape character '%s' at the end of LIKE pattern
// '%s'" (30750).
bool MatchLikePattern(std::string_view Text, std::string_view Pattern, std::optional<std::string_view> Escape,
                      bool CaseInsensitive);

}  // namespace qvn
