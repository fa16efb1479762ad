// Where a query's CSV export goes: into the owner's Downloads folder under a dated name that never
// replaces a file, or into the agent's own folder to be offered to the device as a download.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "Concurrency/Async.h"
#include "contracts/DatabaseExportContracts.h"
#include "contracts/TransferContracts.h"
#include "core/Bytes.h"
#include "core/Time.h"
#include "domain/FileServiceError.h"
#include "domain/ResourceDatabase.h"

namespace qv::agent {

class DatabaseExports {
 public:
  // Registers a finished file as a download for the device; the file then belongs to the download.
  using Offer =
      std::function<concurrency::Async<std::expected<contracts::DownloadStartDTO, domain::TransferError>>(
          std::filesystem::path)>;
  using Now = std::function<qv::Timestamp()>;

  // Removes what an earlier run left in `temporary` (files never offered, or offered and not fetched).
  DatabaseExports(std::filesystem::path downloads, std::filesystem::path temporary,
                  std::filesystem::path home, Offer offer, Now now);

  // Writes the CSV and answers what the device is told.
  concurrency::Async<std::expected<contracts::DatabaseExportResponse, domain::DatabaseError>> save(
      qv::Bytes data, const domain::DatabasePage& page, std::string baseName,
      contracts::DatabaseExportDestination destination) const;

  // The base cut to letters, marks, digits and "-_. ()", at most 80 characters, then "-", the local
  // date and time as yyyyMMdd-HHmmss and ".csv"; "query" when nothing of the base is left.
  static std::string fileName(std::string_view baseName, qv::Timestamp at);
  // The first free name of "name.csv", "name-2.csv", "name-3.csv", ...; never replaces a file.
  static std::expected<std::filesystem::path, domain::DatabaseError> write(
      const qv::Bytes& data, const std::filesystem::path& folder, const std::string& name);
  // A path inside the home folder starts with "~".
  std::string displayPath(const std::filesystem::path& file) const;

 private:
  std::filesystem::path downloads_;
  std::filesystem::path temporary_;
  std::filesystem::path home_;
  Offer offer_;
  Now now_;
};

}  // namespace qv::agent
