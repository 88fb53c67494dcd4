#pragma once
// `qvn create FILE [--page-size N] [--extent N] [--max-connections N]
//  [--password P --cipher NAME]`: writes a new, empty database file (any file
// of that name is replaced).
//
// Defaults: 4096-byte pages, 8 pages per extent, 500 connections, no password
// (a plain file). --cipher takes the algorithm names of the engine
// ("rijndael_128", "des_triple", ...; default rijndael_128) and needs a
// non-empty --password.

#include <iosfwd>
#include <string>
#include <vector>

namespace qvn {

// Args are the words after the command name. Returns 0 on success, 1 when the
// file cannot be created (the engine's message goes to Err), 2 on bad usage.
int QVNCreateCommand(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);

}  // namespace qvn
