// The CSV writer of exports.
#include "DatabaseService/DatabaseCSV.h"

#include <charconv>
#include <iterator>

#include "DatabaseService/DatabaseSQL.h"

namespace qv::databases {

namespace Case = domain::DatabaseValueCase;

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view lineEnd = "\r\n";
// The longest decimal form of a 64-bit integer, and the most a real's text form takes.
constexpr std::size_t integerDigits = 20;
constexpr std::size_t realCharacters = 64;

// Writes into a buffer reserved for the whole file up front, so the bytes are copied once.
class Writer {
 public:
  explicit Writer(std::size_t bound) { out_.reserve(bound); }

  void put(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    out_.insert(out_.end(), bytes, bytes + text.size());
  }
  void put(char character) { out_.push_back(static_cast<std::uint8_t>(character)); }

  void field(std::string_view text) {
    if (!DatabaseCSV::needsQuoting(text)) {
      put(text);
      return;
    }
    put('"');
    for (auto quote = text.find('"'); quote != std::string_view::npos; quote = text.find('"')) {
      put(text.substr(0, quote + 1));
      put('"');
      text.remove_prefix(quote + 1);
    }
    put(text);
    put('"');
  }

  void cell(const domain::DatabaseValue& value) {
    if (const auto* integer = std::get_if<Case::integer>(&value)) {
      char digits[integerDigits + 1];
      const auto written = std::to_chars(std::begin(digits), std::end(digits), integer->value);
      put(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
    } else if (const auto* real = std::get_if<Case::real>(&value)) {
      put(DatabaseSQL::realText(real->value));
    } else if (const auto* text = std::get_if<Case::text>(&value)) {
      if (text->value.empty()) {
        put("\"\"");
      } else {
        field(text->value);
      }
    } else if (const auto* blob = std::get_if<Case::blob>(&value)) {
      put("\\x");
      put(DatabaseSQL::hexDigits(blob->prefix.span()));
    }
  }

  qv::Bytes take() { return qv::Bytes(std::move(out_)); }

 private:
  std::vector<std::uint8_t> out_;
};

// At least the bytes a field takes: every character doubled stands for its quotes.
std::size_t fieldBound(std::string_view text) {
  return 2 * text.size() + 2;
}

std::size_t cellBound(const domain::DatabaseValue& value) {
  if (std::holds_alternative<Case::integer>(value)) return integerDigits;
  if (std::holds_alternative<Case::real>(value)) return realCharacters;
  if (const auto* text = std::get_if<Case::text>(&value)) return fieldBound(text->value);
  if (const auto* blob = std::get_if<Case::blob>(&value)) return 2 + 2 * blob->prefix.size();
  return 0;
}

}  // namespace

bool DatabaseCSV::needsQuoting(std::string_view text) {
  // The four characters are ASCII, so a byte never matches inside a multi-byte sequence.
  return text.find_first_of("\",\n\r") != std::string_view::npos;
}

qv::Bytes DatabaseCSV::render(std::span<const domain::DatabaseResultColumn> columns,
                              std::span<const std::vector<domain::DatabaseValue>> rows) {
  // Reserved, not filled: the pages a bound leaves unused are never touched.
  std::size_t bound = byteOrderMark.size() + lineEnd.size();
  for (const auto& column : columns) bound += fieldBound(column.name) + 1;
  for (const auto& row : rows) {
    bound += lineEnd.size() + row.size();
    for (const auto& value : row) bound += cellBound(value);
  }
  Writer out(bound);
  out.put(byteOrderMark);
  for (std::size_t index = 0; index < columns.size(); ++index) {
    if (index > 0) out.put(',');
    out.field(columns[index].name);
  }
  out.put(lineEnd);
  for (const auto& row : rows) {
    for (std::size_t index = 0; index < row.size(); ++index) {
      if (index > 0) out.put(',');
      out.cell(row[index]);
    }
    out.put(lineEnd);
  }
  return out.take();
}

}  // namespace qv::databases
