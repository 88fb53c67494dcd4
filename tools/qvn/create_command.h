#pragma once
// `qvn create FILE [--force] [--page-size N] [--extent N] [--max-connections N]
//  [--password P --cipher NAME]`: writes a new, empty database file. An
// existing FILE is refused unless --force is given. The database is written
// under a temporary name in FILE's folder and renamed into place only when
// complete, so a failed create leaves FILE as it was.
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
// file exists (without --force) or cannot be created (the engine's message
// goes to Err), 2 on bad usage.
int QVNCreateCommand(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);

}  // namespace qvn
