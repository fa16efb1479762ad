// The CSV writer of exports.
#include "DatabaseService/DatabaseCSV.h"

#include "DatabaseService/DatabaseSQL.h"

namespace qv::databases {

namespace Case = domain::DatabaseValueCase;

namespace {

void appendField(std::string& out, std::string_view text) {
  if (!DatabaseCSV::needsQuoting(text)) {
    out += text;
    return;
  }
  out.push_back('"');
  for (char character : text) {
    if (character == '"') out.push_back('"');
    out.push_back(character);
  }
  out.push_back('"');
}

void appendCell(std::string& out, const domain::DatabaseValue& value) {
  if (const auto* integer = std::get_if<Case::integer>(&value)) {
    out += std::to_string(integer->value);
  } else if (const auto* real = std::get_if<Case::real>(&value)) {
    out += DatabaseSQL::realText(real->value);
  } else if (const auto* text = std::get_if<Case::text>(&value)) {
    if (text->value.empty()) {
      out += "\"\"";
    } else {
      appendField(out, text->value);
    }
  } else if (const auto* blob = std::get_if<Case::blob>(&value)) {
    out += "\\x";
    out += DatabaseSQL::hexDigits(blob->prefix.span());
  }
}

}  // namespace

bool DatabaseCSV::needsQuoting(std::string_view text) {
  // The four characters are ASCII, so a byte never matches inside a multi-byte sequence.
  return text.find_first_of("\",\n\r") != std::string_view::npos;
}

qv::Bytes DatabaseCSV::render(std::span<const domain::DatabaseResultColumn> columns,
                              std::span<const std::vector<domain::DatabaseValue>> rows) {
  std::string out = "\xEF\xBB\xBF";
  for (std::size_t index = 0; index < columns.size(); ++index) {
    if (index > 0) out.push_back(',');
    appendField(out, columns[index].name);
  }
  out += "\r\n";
  for (const auto& row : rows) {
    for (std::size_t index = 0; index < row.size(); ++index) {
      if (index > 0) out.push_back(',');
      appendCell(out, row[index]);
    }
    out += "\r\n";
  }
  return qv::Bytes::fromText(out);
}

}  // namespace qv::databases
