#include "engine/base/name_compare.h"

#include <gtest/gtest.h>

namespace qvn::test {
namespace {

struct TNamePair {
  const char* Left;
  const char* Right;
  bool Same;
};

// Names in several scripts: every letter folds, not only A-Z; letters that
// differ in more than case stay different.
constexpr TNamePair kNames[] = {
    {"Ucenici", "UCENICI", true},
    {"Čas", "čas", true},         // Latin with caron
    {"ČAS", "cas", false},        // a caron is not a case
    {"Straße", "STRASSE", true},  // full folding: ß is ss
    {"ΣΟΦΙΑ", "σοφια", true},     // Greek
    {"ΌΡΟΣ", "όροσ", true},       // Greek final sigma folds like sigma
    {"Ученик", "УЧЕНИК", true},   // Cyrillic
    {"Ђак", "ђак", true},         // Serbian Cyrillic
    {"Ученик", "Ucenik", false},  // another script is another name
    {"İndex", "index", false},    // dotted capital I is not plain i
    {"ǅemal", "ǆEMAL", true},     // title-case digraph
    {"Ａｂｃ", "ａＢＣ", true},   // full-width Latin
    {"名前", "名前", true},       // no case at all
    {"Name1", "Name2", false},
    {"", "", true},
    {"a", "", false},
    {"T_Name$1", "t_NAME$1", true},   // plain ASCII
    {"\u212Aelvin", "KELVIN", true},  // the Kelvin sign folds to an ASCII k
    {"Ab", "AbC", false},
    {"\u017Fum", "SUM", true},  // long s folds to a plain s
    {"A@[", "a`{", false},      // only capitals fold, not their neighbours
    {"Col_9", "COL_9", true},
    {"Col", "Cols", false},
};

TEST(NameCompare, FoldsEveryLetterOfEveryScript) {
  for (const TNamePair& p : kNames) {
    EXPECT_EQ(QVNSameName(p.Left, p.Right), p.Same) << p.Left << " / " << p.Right;
    EXPECT_EQ(QVNSameName(p.Right, p.Left), p.Same) << p.Right << " / " << p.Left;
    EXPECT_EQ(QVNNameKey(p.Left) == QVNNameKey(p.Right), p.Same) << p.Left << " / " << p.Right;
  }
}

}  // namespace
}  // namespace qvn::test
