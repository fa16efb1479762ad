// The lexical screen in front of a server: a device's statement must be one statement without a NUL,
// begin with a keyword of the kind its request claims and, on MySQL, write no server-side file. It reads
// the engine's comments, strings, quoted identifiers and dollar quotes and looks only at the words
// outside them; the servers' own read-only settings remain the enforcement behind it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/ResourceDatabase.h"

namespace qv::databases::ServerStatementScreen {

// The words outside comments and quotes, upper-cased. Fails for a NUL (failed) and for anything but
// white space and comments after a ";" (multipleStatements). On MySQL the text of "/*!", "/*M!" and
// "/*+" comments counts as statement text, as the server runs it.
std::expected<std::vector<std::string>, domain::DatabaseError> words(std::string_view text, bool mysql);
// A read: SELECT, WITH, TABLE, VALUES, SHOW, EXPLAIN (and DESCRIBE, DESC on MySQL), else writes.
std::expected<void, domain::DatabaseError> requireRead(std::string_view text, bool mysql);
// A change: INSERT, UPDATE, DELETE, WITH, and MERGE on PostgreSQL or REPLACE on MySQL, else notAChange.
std::expected<void, domain::DatabaseError> requireChange(std::string_view text, bool mysql);
// MySQL: INTO directly followed by OUTFILE or DUMPFILE is otherFile.
std::expected<void, domain::DatabaseError> rejectFileOutput(const std::vector<std::string>& words,
                                                            bool mysql);
// The index of the closing "$" of a PostgreSQL dollar-quote tag that opens at `at`, if one does.
std::optional<std::size_t> dollarTagEnd(const std::vector<char32_t>& scalars, std::size_t at);

}  // namespace qv::databases::ServerStatementScreen
