/*
 * Matches text against a LIKE pattern. Both are first cut into UTF-8 characters, and the pattern
 * is compiled into items: any run, exactly one character, or a literal. The text is then walked
 * once with a single backtrack point. SplitCharacters sets the character boundaries, and
 * CompilePattern applies the escape and merges runs of '%'. SameCharacter compares literals,
 * falling back to the platform comparison only when the cheap tests cannot decide.
 */
#include "engine/sql/expr/like_matcher.h"

#include <vector>

#include "engine/errors/exceptions.h"
#include "engine/sql/expr/expr_errors.h"
#include "platform/os/locale.h"

namespace qvn {
namespace {

// The byte length of the UTF-8 sequence that starts with Lead (1 for a stray byte).
size_t SequenceLength(unsigned char Lead) {
  // 0xC3 gives 2, 0xE2 gives 3 and 0xF0 gives 4; continuation bytes, 0xC0, 0xC1 and bytes above
  // 0xF4 give 1.
  if (Lead >= 0xF0 && Lead <= 0xF4) return 4;
  if (Lead >= 0xE0) return Lead <= 0xEF ? 3 : 1;
  if (Lead >= 0xC2) return 2;
  return 1;
}

std::vector<std::string_view> SplitCharacters(std::string_view Text) {
  std::vector<std::string_view> chars;
  size_t i = 0;
  while (i < Text.size()) {
    size_t len = SequenceLength(static_cast<unsigned char>(Text[i]));
    if (i + len > Text.size()) len = Text.size() - i;
    for (size_t k = 1; k < len; ++k) {
      // A sequence cut short by the end of the text, or by a byte that does not continue it, is
      // shortened; "a\xC3b" splits into "a", "\xC3" and "b", and no byte is lost.
      if ((static_cast<unsigned char>(Text[i + k]) & 0xC0) != 0x80) {
        len = k;
        break;
      }
    }
    chars.push_back(Text.substr(i, len));
    i += len;
  }
  return chars;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsAsciiLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool SameCharacter(std::string_view A, std::string_view B, bool CaseInsensitive) {
  if (A == B) return true;
  // Letters and digits of ASCII are never equal to another one under the
  // collation, except for case.
  if (A.size() == 1 && B.size() == 1 && IsAsciiLetterOrDigit(A[0]) && IsAsciiLetterOrDigit(B[0])) {
    // "A" and "a" match only when CaseInsensitive; "1" and "a" never match.
    return CaseInsensitive && LowerAscii(A[0]) == LowerAscii(B[0]);
  }
  return platform::CompareUtf8(A, B, CaseInsensitive) == 0;
}

struct TPatternItem {
  enum TKind { pkAny, pkOne, pkChar } Kind;
  std::string_view Char;
};

std::vector<TPatternItem> CompilePattern(std::string_view Pattern, std::optional<std::string_view> Escape) {
  std::vector<std::string_view> chars = SplitCharacters(Pattern);
  std::vector<TPatternItem> items;
  for (size_t i = 0; i < chars.size(); ++i) {
    std::string_view c = chars[i];
    // The escape is tested first, so an escaped '%', '_' or escape character becomes a literal.
    if (Escape && c == *Escape) {
      if (i + 1 == chars.size()) {
        throw EQVNException(QVNErrLikeEscapeAtEnd, "Escape character '%s' at the end of LIKE pattern '%s'",
                            {*Escape, Pattern});
      }
      // ++i consumes the escaped character.
      items.push_back({TPatternItem::pkChar, chars[++i]});
    } else if (c == "%") {
      // A run of '%' matches what one does.
      if (items.empty() || items.back().Kind != TPatternItem::pkAny)
        items.push_back({TPatternItem::pkAny, c});
    } else if (c == "_") {
      items.push_back({TPatternItem::pkOne, c});
    } else {
      items.push_back({TPatternItem::pkChar, c});
    }
  }
  return items;
}

}  // namespace

bool MatchLikePattern(std::string_view Text, std::string_view Pattern, std::optional<std::string_view> Escape,
                      bool CaseInsensitive) {
  std::vector<TPatternItem> items = CompilePattern(Pattern, Escape);
  std::vector<std::string_view> text = SplitCharacters(Text);
  // Greedy scan that, on a mismatch, lets the last '%' take one more
  // character; earlier '%'s never need to be revisited.
  size_t t = 0, p = 0;
  // SIZE_MAX means no '%' has been seen yet, so a mismatch ends the match.
  size_t starItem = SIZE_MAX, starText = 0;
  while (t < text.size()) {
    if (p < items.size() && items[p].Kind == TPatternItem::pkAny) {
      // Keeps only the latest '%' and the text position it started at.
      starItem = p++;
      starText = t;
    } else if (p < items.size() && (items[p].Kind == TPatternItem::pkOne ||
                                    SameCharacter(items[p].Char, text[t], CaseInsensitive))) {
      ++p;
      ++t;
    } else if (starItem != SIZE_MAX) {
      // Text "abcb" with pattern "%b": 'a' fails and the '%' takes it, 'b' matches, then 'c' has
      // no item left; retrying, the '%' takes "abc", the last 'b' matches, and the answer is true.
      p = starItem + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (p < items.size() && items[p].Kind == TPatternItem::pkAny) ++p;
  // Trailing '%' items match nothing, so "" LIKE "%" is true and "" LIKE "_" is false.
  return p == items.size();
}

}  // namespace qvn
