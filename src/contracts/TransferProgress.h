// Device-side transfer values: resume points, progress of downloads and uploads, and remote transfer errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "contracts/FileContracts.h"
#include "contracts/TransferContracts.h"
#include "core/Bytes.h"
#include "core/Uuid.h"
#include "core/Variant.h"

namespace qv::contracts {

// Where a device's download resumes; the agent has no use for it.
struct DownloadResumePoint {
  std::int64_t offset = 0;
  qv::Bytes checksum;

  friend bool operator==(const DownloadResumePoint&, const DownloadResumePoint&) = default;
};

namespace DownloadProgressCase {
struct started {
  DownloadStartDTO start;
  friend bool operator==(const started&, const started&) = default;
};
struct received {
  std::int64_t bytes = 0;
  friend bool operator==(const received&, const received&) = default;
};
// The location of the received file on the device.
struct finished {
  std::string location;
  friend bool operator==(const finished&, const finished&) = default;
};
}  // namespace DownloadProgressCase

using DownloadProgress = std::variant<DownloadProgressCase::started, DownloadProgressCase::received,
                                      DownloadProgressCase::finished>;

namespace UploadProgressCase {
struct started {
  qv::Uuid transfer;
  std::int64_t resumedAt = 0;
  std::optional<std::string> path;
  friend bool operator==(const started&, const started&) = default;
};
struct sent {
  std::int64_t bytes = 0;
  friend bool operator==(const sent&, const sent&) = default;
};
struct finished {
  FileNodeDTO node;
  friend bool operator==(const finished&, const finished&) = default;
};
}  // namespace UploadProgressCase

using UploadProgress =
    std::variant<UploadProgressCase::started, UploadProgressCase::sent, UploadProgressCase::finished>;

namespace RemoteTransferErrorCase {
QV_UNIT_CASE(notFound);
QV_UNIT_CASE(permissionDenied);
QV_UNIT_CASE(outsideWorkspace);
QV_UNIT_CASE(workspaceUnavailable);
QV_UNIT_CASE(checksumMismatch);
struct insufficientSpace {
  std::int64_t required = 0;
  friend bool operator==(const insufficientSpace&, const insufficientSpace&) = default;
};
QV_UNIT_CASE(transferNotFound);
QV_UNIT_CASE(storageFailure);
QV_UNIT_CASE(cancelled);
QV_UNIT_CASE(unavailable);
QV_UNIT_CASE(incompatible);
// Any other failure, by its wire error code.
struct other {
  std::string code;
  friend bool operator==(const other&, const other&) = default;
};
}  // namespace RemoteTransferErrorCase

// The only failure of the device-side transfer interface.
using RemoteTransferError =
    std::variant<RemoteTransferErrorCase::notFound, RemoteTransferErrorCase::permissionDenied,
                 RemoteTransferErrorCase::outsideWorkspace, RemoteTransferErrorCase::workspaceUnavailable,
                 RemoteTransferErrorCase::checksumMismatch, RemoteTransferErrorCase::insufficientSpace,
                 RemoteTransferErrorCase::transferNotFound, RemoteTransferErrorCase::storageFailure,
                 RemoteTransferErrorCase::cancelled, RemoteTransferErrorCase::unavailable,
                 RemoteTransferErrorCase::incompatible, RemoteTransferErrorCase::other>;

}  // namespace qv::contracts
