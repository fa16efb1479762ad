// Exporting a query's whole result as a CSV file, saved on the Mac or offered to the device as a download.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "contracts/DatabaseContracts.h"
#include "contracts/TransferContracts.h"
#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "domain/ResourceDatabase.h"

namespace qv::contracts {

QV_ENUM(DatabaseExportDestination, mac, device)

// The statement is carried as sent; the export reader runs it read-only within the export limits.
struct DatabaseExportRequest {
  DatabaseSourceDTO source;
  std::string sql;
  DatabaseExportDestination destination = DatabaseExportDestination::mac;
  friend bool operator==(const DatabaseExportRequest&, const DatabaseExportRequest&) = default;
};
QV_RECORD(DatabaseExportRequest, source, sql, destination)

struct DatabaseExportResponse {
  std::int64_t rows = 0;
  std::int64_t columns = 0;
  std::int64_t bytes = 0;
  // Only when the read ended before the end of the result.
  std::optional<domain::DatabaseStop> stoppedBy;
  std::string fileName;
  // Destination mac only; a path inside the home folder starts with "~".
  std::optional<std::string> savedPath;
  // Destination device only.
  std::optional<DownloadStartDTO> download;
  friend bool operator==(const DatabaseExportResponse&, const DatabaseExportResponse&) = default;
};
QV_RECORD(DatabaseExportResponse, rows, columns, bytes, stoppedBy, fileName, savedPath, download)

// A response paired with the local file it produced; it never travels.
struct DatabaseExportResult {
  DatabaseExportResponse response;
  std::optional<std::filesystem::path> file;
  friend bool operator==(const DatabaseExportResult&, const DatabaseExportResult&) = default;
};

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, DatabaseExportRequest, DatabaseExportResponse)
