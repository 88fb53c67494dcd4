#pragma once
// `qvn info FILE [--password P] [--pages] [--tables]`: shows a database file's prologue.
//
// Opens FILE for reading only, finds the prologue (also behind other content)
// and prints one `key: value` line each for base_offset, signature,
// header_size, version, page_size, page_count_in_extent, total_page_count,
// last_used_page_no, state, write_changes_state, repair_needed, encrypted,
// crypto_algorithm, crypto_header_size, locked_bytes_size, last_object_id and
// first_page_offset (booleans as true/false). repair_needed is what the
// engine's open would answer; crypto_algorithm is "none" for a plain file. --password also checks the
// password against the crypto header's control block. --pages adds one line
// `page N: <page type name>` per page, from the type field of each page header
// (page data is never decrypted). --tables adds each table with its record
// count, indexes and the pages it uses, read through the disk engine
// (table_census.h).

#include <iosfwd>
#include <string>
#include <vector>

namespace qvn {

// Args are the words after the command name. Returns the process exit code:
// 0 on success, 1 when the file cannot be read or checked (the engine's
// message goes to Err), 2 on bad usage.
int QVNInfoCommand(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);

}  // namespace qvn
