// One page of query results as the bytes of a CSV file: a UTF-8 byte-order mark, a header line of the
// column names, one line per row, every line ended by CR LF.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/Bytes.h"
#include "domain/ResourceDatabase.h"

namespace qv::databases {

struct DatabaseCSV {
  DatabaseCSV() = delete;

  // Only a double quote, a comma or a line break makes a field quoted.
  static bool needsQuoting(std::string_view text);
  // An empty text is written "" so that it differs from null (an empty field); blobs are "\x" and the
  // hex of the bytes the page holds; reals in their shortest round-trip form.
  static qv::Bytes render(std::span<const domain::DatabaseResultColumn> columns,
                          std::span<const std::vector<domain::DatabaseValue>> rows);
};

}  // namespace qv::databases
