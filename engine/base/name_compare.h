#pragma once
// How the engine compares the names of tables, columns, indexes, constraints,
// parameters and methods: equal ignoring case, with every letter of every
// script folded by Unicode case folding ("Čas" equals "čas", "STRASSE"
// equals "straße"), the same on every machine.

#include <string>
#include <string_view>

namespace qvn {

bool QVNSameName(std::string_view Left, std::string_view Right);

// The form under which names that are the same compare byte-equal, for
// looking many names up against one.
std::string QVNNameKey(std::string_view Name);

}  // namespace qvn
