// Which file names count as database files.
#include "contracts/DatabaseContractsLimits.h"

#include <algorithm>

namespace qv::contracts {

const std::set<std::string, std::less<>>& DatabaseFileNames::extensions() {
  static const std::set<std::string, std::less<>> names{"sqlite", "sqlite3", "db", "db3", "s3db", "sl3", "sqlitedb",
                                                        "store"};
  return names;
}

bool DatabaseFileNames::isCandidate(std::string_view path) {
  if (const auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string extension(path.substr(dot + 1));
  // Extensions are ASCII, so a byte-wise lower-casing is exact for every name that can match.
  std::ranges::transform(extension, extension.begin(),
                         [](char character) { return character >= 'A' && character <= 'Z' ? character + 32 : character; });
  return extensions().contains(extension);
}

}  // namespace qv::contracts
