// Transfer payloads: starting, pacing, acknowledging, completing and cancelling uploads and downloads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/FileContracts.h"
#include "core/Bytes.h"
#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Uuid.h"

namespace qv::contracts {

// Decoding checks presence and JSON types only: negative offsets, odd counts, windows and checksums
// of any length decode unchanged, and the transfer service decides what they mean.

struct BeginDownloadRequest {
  QV_NESTED_ENUM(Purpose, preview, offline)

  qv::Uuid workspace;
  // Relative, with "/" between components.
  std::string path;
  // Carried, but the agent handles every purpose alike.
  std::optional<Purpose> purpose;
  // The components of one entry inside the archive at `path`, delivered instead of the archive.
  std::optional<std::vector<std::string>> entry;

  friend bool operator==(const BeginDownloadRequest&, const BeginDownloadRequest&) = default;
};
QV_RECORD(BeginDownloadRequest, workspace, path, purpose, entry)

struct DownloadStartDTO {
  qv::Uuid transfer;
  std::int64_t size = 0;
  // The SHA-256 digest of the whole delivered content.
  qv::Bytes checksum;
  FileRevisionDTO revision;

  friend bool operator==(const DownloadStartDTO&, const DownloadStartDTO&) = default;
};
QV_RECORD(DownloadStartDTO, transfer, size, checksum, revision)

struct TransferChunksRequest {
  // A device's default "count"; the agent never reads it.
  static constexpr std::int64_t defaultCount = 8;

  qv::Uuid transfer;
  std::int64_t offset = 0;
  // Chunks to send when the stream is not paced by a window.
  std::int64_t count = 0;
  // Bytes the device lets the agent send ahead of its acknowledgements; absent asks for no pacing.
  std::optional<std::int64_t> window;

  friend bool operator==(const TransferChunksRequest&, const TransferChunksRequest&) = default;
};
QV_RECORD(TransferChunksRequest, transfer, offset, count, window)

struct TransferAckDTO {
  qv::Uuid transfer;
  std::int64_t offset = 0;

  friend bool operator==(const TransferAckDTO&, const TransferAckDTO&) = default;
};
QV_RECORD(TransferAckDTO, transfer, offset)

struct UploadAcksRequest {
  qv::Uuid transfer;

  friend bool operator==(const UploadAcksRequest&, const UploadAcksRequest&) = default;
};
QV_RECORD(UploadAcksRequest, transfer)

struct CompleteTransferRequest {
  qv::Uuid transfer;

  friend bool operator==(const CompleteTransferRequest&, const CompleteTransferRequest&) = default;
};
QV_RECORD(CompleteTransferRequest, transfer)

// Names a download or an upload.
struct CancelTransferRequest {
  qv::Uuid transfer;

  friend bool operator==(const CancelTransferRequest&, const CancelTransferRequest&) = default;
};
QV_RECORD(CancelTransferRequest, transfer)

QV_ENUM(UploadStorageDTO, workspace, attachments)

struct BeginUploadRequest {
  // Not used for attachments.
  qv::Uuid workspace;
  // For attachments only its last "/"-separated component is used, as the file name.
  std::string path;
  std::int64_t size = 0;
  // The SHA-256 digest of the complete file, compared when the upload completes.
  qv::Bytes checksum;
  // Chosen by the device: starting again with the same token while the upload is open resumes it.
  std::string token;
  // Absent means the workspace.
  std::optional<UploadStorageDTO> storage;
  // For attachments: the session whose folder receives the file; absent means the day's folder.
  std::optional<qv::Uuid> session;

  friend bool operator==(const BeginUploadRequest&, const BeginUploadRequest&) = default;
};
QV_RECORD(BeginUploadRequest, workspace, path, size, checksum, token, storage, session)

struct UploadStartDTO {
  qv::Uuid transfer;
  // The bytes the agent already holds; the device sends the rest from here.
  std::int64_t confirmedOffset = 0;
  // Present only for uploads into session attachments.
  std::optional<std::string> destinationPath;

  friend bool operator==(const UploadStartDTO&, const UploadStartDTO&) = default;
};
QV_RECORD(UploadStartDTO, transfer, confirmedOffset, destinationPath)

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, BeginDownloadRequest, DownloadStartDTO, TransferChunksRequest, TransferAckDTO,
    UploadAcksRequest, CompleteTransferRequest, CancelTransferRequest, BeginUploadRequest, UploadStartDTO)
