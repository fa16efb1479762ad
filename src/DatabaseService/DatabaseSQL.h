// Pieces of SQL text built from names and values that come from a device: quoted identifiers, column
// resolution, LIKE patterns, and the text forms the server engines exchange.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Bytes.h"
#include "domain/ResourceDatabase.h"

namespace qv::databases {

struct DatabaseSQL {
  DatabaseSQL() = delete;

  // The name between double quotes, each double quote inside doubled.
  static std::string quoted(std::string_view name);
  // The quoted stored name of the object's column: an exact match first, then one without regard to
  // letter case; columnNotFound with the name as requested.
  static std::expected<std::string, domain::DatabaseError> quotedColumn(std::string_view name,
                                                                        const domain::DatabaseObject& object);
  // The object's column a requested name means, found the same way.
  static std::expected<const domain::DatabaseColumn*, domain::DatabaseError> column(std::string_view name,
                                                                        const domain::DatabaseObject& object);
  // The parts with the separator between them.
  static std::string joined(const std::vector<std::string>& parts, std::string_view separator);
  // Backslash, percent sign and underscore each preceded by a backslash (the escape of every LIKE built).
  static std::string likeEscaped(std::string_view text);
  // The text a `contains` filter looks for: numbers in decimal, a text as it is; blobs, null and no value
  // look for nothing, which matches every non-null cell.
  static std::string likeText(const std::optional<domain::DatabaseValue>& value);
  // Two lower-case hex digits per byte.
  static std::string hexDigits(std::span<const std::uint8_t> bytes);
  // The shortest text that reads back as the same double: whole numbers keep ".0", magnitudes below
  // 1e-4 or above 2^53 in exponent form ("1e-05", "1.5e+16"); "inf", "-inf", "nan".
  static std::string realText(double value);
  // A value as a text-format parameter; none for null (sent as SQL NULL). A blob gives "\x" and the hex
  // of the bytes it holds.
  static std::optional<std::string> serverText(const domain::DatabaseValue& value);
  // The name of a PostgreSQL type OID shown as a result column's declared type; none for other OIDs.
  static std::optional<std::string> postgresTypeName(std::uint32_t oid);
  // Bytes as UTF-8 text, invalid sequences replaced.
  static std::string repairedText(std::span<const std::uint8_t> bytes);
  // A text value cut to at most `limit` bytes at a character boundary, carrying the whole length when cut.
  static domain::DatabaseValue textValue(std::span<const std::uint8_t> bytes, std::int64_t limit);
  // A blob holding the first `prefix` bytes and the whole length.
  static domain::DatabaseValue blobValue(std::span<const std::uint8_t> bytes, std::int64_t prefix);
  // A text-format bytea value ("\x" and hex pairs) as a blob with its first `prefix` bytes decoded;
  // none when the text is not of that form.
  static std::optional<domain::DatabaseValue> postgresBlob(std::span<const std::uint8_t> raw,
                                                           std::int64_t prefix);
};

}  // namespace qv::databases
