// Quoting, escaping and the text forms of values shared by every database engine.
#include "DatabaseService/DatabaseSQL.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "core/Error.h"
#include "core/Text.h"

namespace qv::databases {

using domain::DatabaseError;
using domain::DatabaseValue;
namespace Case = domain::DatabaseValueCase;

std::string DatabaseSQL::quoted(std::string_view name) {
  std::string result;
  result.reserve(name.size() + 2);
  result.push_back('"');
  for (char character : name) {
    if (character == '"') result.push_back('"');
    result.push_back(character);
  }
  result.push_back('"');
  return result;
}

std::expected<const domain::DatabaseColumn*, DatabaseError> DatabaseSQL::column(
    std::string_view name, const domain::DatabaseObject& object) {
  for (const auto& column : object.columns) {
    if (column.name == name) return &column;
  }
  const std::string wanted = qv::text::lower(name);
  for (const auto& column : object.columns) {
    if (qv::text::lower(column.name) == wanted) return &column;
  }
  return std::unexpected(DatabaseError{domain::DatabaseErrorCase::columnNotFound{std::string(name)}});
}

std::expected<std::string, DatabaseError> DatabaseSQL::quotedColumn(std::string_view name,
                                                                    const domain::DatabaseObject& object) {
  const auto* found = QV_TRY(column(name, object));
  return quoted(found->name);
}

std::string DatabaseSQL::joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string result;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    if (index > 0) result += separator;
    result += parts[index];
  }
  return result;
}

std::string DatabaseSQL::likeEscaped(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char character : text) {
    if (character == '\\' || character == '%' || character == '_') result.push_back('\\');
    result.push_back(character);
  }
  return result;
}

std::string DatabaseSQL::likeText(const std::optional<domain::DatabaseValue>& value) {
  if (!value) return {};
  if (const auto* integer = std::get_if<Case::integer>(&*value)) return std::to_string(integer->value);
  if (const auto* real = std::get_if<Case::real>(&*value)) return realText(real->value);
  if (const auto* text = std::get_if<Case::text>(&*value)) return text->value;
  return {};
}

std::string DatabaseSQL::hexDigits(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string result;
  result.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    result.push_back(digits[byte >> 4]);
    result.push_back(digits[byte & 0x0F]);
  }
  return result;
}

std::string DatabaseSQL::realText(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::array<char, 64> buffer{};
  const double magnitude = std::fabs(value);
  if (magnitude != 0 && (magnitude < 1e-4 || magnitude > 9007199254740992.0)) {
    // Shortest round-trip digits; the exponent always has at least two digits.
    auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    return std::string(buffer.data(), end);
  }
  auto [end, error] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  std::string result(buffer.data(), end);
  if (result.find('.') == std::string::npos) result += ".0";
  return result;
}

std::optional<std::string> DatabaseSQL::serverText(const DatabaseValue& value) {
  return std::visit(
      [](const auto& cell) -> std::optional<std::string> {
        using T = std::decay_t<decltype(cell)>;
        if constexpr (std::is_same_v<T, Case::integer>) return std::to_string(cell.value);
        if constexpr (std::is_same_v<T, Case::real>) return realText(cell.value);
        if constexpr (std::is_same_v<T, Case::text>) return cell.value;
        if constexpr (std::is_same_v<T, Case::blob>) return "\\x" + hexDigits(cell.prefix.span());
        if constexpr (std::is_same_v<T, Case::null>) return std::nullopt;
      },
      value);
}

std::optional<std::string> DatabaseSQL::postgresTypeName(std::uint32_t oid) {
  static constexpr std::pair<std::uint32_t, std::string_view> names[] = {
      {16, "boolean"},
      {17, "bytea"},
      {18, "\"char\""},
      {19, "name"},
      {20, "bigint"},
      {21, "smallint"},
      {23, "integer"},
      {25, "text"},
      {26, "oid"},
      {114, "json"},
      {142, "xml"},
      {700, "real"},
      {701, "double precision"},
      {869, "inet"},
      {1042, "character"},
      {1043, "character varying"},
      {1082, "date"},
      {1083, "time without time zone"},
      {1114, "timestamp without time zone"},
      {1184, "timestamp with time zone"},
      {1186, "interval"},
      {1266, "time with time zone"},
      {1700, "numeric"},
      {2950, "uuid"},
      {3802, "jsonb"},
  };
  for (const auto& [known, name] : names) {
    if (known == oid) return std::string(name);
  }
  return std::nullopt;
}

namespace {

int hexValue(std::uint8_t digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

}  // namespace

std::string DatabaseSQL::repairedText(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return qv::text::isValidUtf8(text) ? std::string(text) : qv::text::sanitizeUtf8(text);
}

DatabaseValue DatabaseSQL::textValue(std::span<const std::uint8_t> bytes, std::int64_t limit) {
  const auto size = static_cast<std::int64_t>(bytes.size());
  if (size <= limit) return Case::text{repairedText(bytes), std::nullopt};
  auto cut = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
  while (cut > 0 && (bytes[cut] & 0xC0) == 0x80) --cut;
  return Case::text{repairedText(bytes.first(cut)), size};
}

DatabaseValue DatabaseSQL::blobValue(std::span<const std::uint8_t> bytes, std::int64_t prefix) {
  const auto size = static_cast<std::int64_t>(bytes.size());
  const auto kept = static_cast<std::size_t>(std::clamp<std::int64_t>(prefix, 0, size));
  return Case::blob{qv::Bytes(bytes.first(kept)), size};
}

std::optional<DatabaseValue> DatabaseSQL::postgresBlob(std::span<const std::uint8_t> raw,
                                                       std::int64_t prefix) {
  if (raw.size() < 2 || raw.size() % 2 != 0 || raw[0] != '\\' || raw[1] != 'x') return std::nullopt;
  const auto byteCount = static_cast<std::int64_t>((raw.size() - 2) / 2);
  const std::int64_t count = std::max<std::int64_t>(0, std::min(prefix, byteCount));
  std::vector<std::uint8_t> decoded;
  decoded.reserve(static_cast<std::size_t>(count));
  for (std::int64_t index = 0; index < count; ++index) {
    const int high = hexValue(raw[2 + 2 * static_cast<std::size_t>(index)]);
    const int low = hexValue(raw[3 + 2 * static_cast<std::size_t>(index)]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return DatabaseValue{Case::blob{qv::Bytes(std::move(decoded)), byteCount}};
}

}  // namespace qv::databases
