// The bounds every database component reads: page reads, export reads, and which files count as databases.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace qv::contracts {

// One record of the seven bounds a page reader holds, in the order the readers take them.
struct DatabaseReaderLimits {
  std::chrono::nanoseconds statementTime{};
  std::int64_t responseBytes = 0;
  std::int64_t textCellBytes = 0;
  std::int64_t blobPrefixBytes = 0;
  std::int64_t queryTextBytes = 0;
  std::chrono::nanoseconds rowCountBudget{};
  std::int64_t maximumRows = 0;
  friend bool operator==(const DatabaseReaderLimits&, const DatabaseReaderLimits&) = default;
};

struct DatabaseLimits {
  DatabaseLimits() = delete;

  // What a client may ask for by default; nothing in the agent reads it.
  static constexpr std::int64_t defaultPageRows = 100;
  // Grapheme clusters of a rows request's search that are kept.
  static constexpr std::int64_t maxSearchLength = 200;
  static constexpr std::int64_t maximumPageRows = 500;
  static constexpr std::int64_t responseBytes = 1'048'576;
  static constexpr std::chrono::nanoseconds statementTime = std::chrono::seconds(5);
  static constexpr std::int64_t textCellBytes = 4096;
  static constexpr std::int64_t blobPrefixBytes = 64;
  static constexpr std::int64_t queryTextBytes = 65'536;
  static constexpr std::chrono::nanoseconds rowCountBudget = std::chrono::seconds(1);
  static constexpr std::int64_t candidatesPerRequest = 200;
  static constexpr std::int64_t entriesPerWorkspace = 50'000;
  static constexpr std::int64_t serverRowBytes = 16'777'216;
  static constexpr std::chrono::nanoseconds serverSessionIdle = std::chrono::seconds(60);
  static constexpr std::chrono::nanoseconds serverConnectTime = std::chrono::seconds(10);

  // The record of every page reader (SQLite files, simulator stores, both server engines).
  static constexpr DatabaseReaderLimits pageReader{statementTime,  responseBytes,  textCellBytes, blobPrefixBytes,
                                                   queryTextBytes, rowCountBudget, maximumPageRows};

  // Below 2 gives 1 (so 0 and negatives read one row); above 500 gives 500.
  static constexpr std::int64_t clampPageRows(std::int64_t rows) {
    if (rows < 2) return 1;
    return rows > maximumPageRows ? maximumPageRows : rows;
  }
};

struct DatabaseExportLimits {
  DatabaseExportLimits() = delete;

  static constexpr std::int64_t rows = 100'000;
  static constexpr std::int64_t bytes = 33'554'432;
  static constexpr std::int64_t valueBytes = 1'048'576;
  static constexpr std::chrono::nanoseconds statementTime = std::chrono::seconds(30);

  // The record of every export reader: text cells and blob prefixes alike are kept up to valueBytes.
  static constexpr DatabaseReaderLimits reader{statementTime,
                                               bytes,
                                               valueBytes,
                                               valueBytes,
                                               DatabaseLimits::queryTextBytes,
                                               DatabaseLimits::rowCountBudget,
                                               rows};
};

struct DatabaseFileNames {
  DatabaseFileNames() = delete;

  // The lower-case extensions that mark a SQLite file.
  static const std::set<std::string, std::less<>>& extensions();
  // Whether the last extension of the path's last component, lower-cased, is one of them.
  static bool isCandidate(std::string_view path);
};

}  // namespace qv::contracts
