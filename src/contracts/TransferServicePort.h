// The transfer back end behind the transfer service domain, and the device-side transfer interface.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "Concurrency/Async.h"
#include "Concurrency/AsyncStream.h"
#include "contracts/FileContracts.h"
#include "contracts/TransferContracts.h"
#include "contracts/TransferProgress.h"
#include "contracts/UploadEnvelope.h"
#include "core/Uuid.h"
#include "domain/FileServiceError.h"
#include "domain/Identifiers.h"

namespace qv::contracts {

// Transfer ids are the plain UUIDs of the contracts. Operations fail only with a domain TransferError;
// the implementation is an actor and does its file work on a blocking-work executor.
class TransferServicePort {
 public:
  template <class T>
  using Result = concurrency::Async<std::expected<T, domain::TransferError>>;
  using ChunkStream = concurrency::AsyncStream<TransferChunkDTO, domain::TransferError>;
  using AcknowledgementStream = concurrency::AsyncStream<TransferAckDTO>;

  virtual ~TransferServicePort() = default;

  // An open upload is found by the requesting device, its destination and its token together, so a
  // token never reaches another device's upload or another file; finding one answers its id and byte
  // count. A new upload stages its bytes in ".<name>.part" beside the destination: any leftover entry
  // of that name is unlinked, then the file is created with O_CREAT|O_EXCL|O_NOFOLLOW relative to the
  // resolved parent folder's descriptor, so a symbolic link of that name can never redirect the upload.
  // Fails with workspaceUnavailable, permissionDenied (the workspace root's path) for a read-only
  // destination, outsideWorkspace, or notFound/permissionDenied/insufficientSpace/ioFailure while staging.
  virtual Result<UploadStartDTO> beginUpload(domain::DeviceID device, BeginUploadRequest request) = 0;

  // Appends the chunk's new bytes: a chunk beyond the bytes held fails with ioFailure(22), overlapping
  // bytes are skipped, a chunk wholly held changes nothing. Any write failure drops the upload.
  virtual Result<void> writeChunk(TransferChunkDTO chunk, qv::Uuid transfer) = 0;

  // Checks size (sizeMismatch) and SHA-256 digest (checksumMismatch), moves the staged file over the
  // destination and answers its node; the upload is forgotten whatever the outcome.
  virtual Result<FileNodeDTO> finishUpload(qv::Uuid transfer) = 0;

  // Describes the delivered content (a workspace file, or an archive entry extracted to a temporary
  // file the download owns), drops downloads idle for more than 300 s and, with 32 open, the one idle
  // longest, and stores the new one under a fresh random id.
  virtual Result<DownloadStartDTO> beginDownload(BeginDownloadRequest request) = 0;

  // A new reader from max(offset, 0); a newer request for the same download ends earlier streams. With
  // a window the stream is paced by acknowledgements; without, it yields at most max(count, 1) chunks.
  virtual Result<ChunkStream> chunks(TransferChunksRequest request) = 0;

  // Confirms a paced download's delivery measurement ending at max(offset, 0); never fails.
  virtual concurrency::Async<void> acknowledge(TransferAckDTO acknowledgement) = 0;

  // Keeps only the newest unread acknowledgement: the bytes held at once, then after every written
  // chunk; replaces an earlier stream of the same upload and finishes when the upload is forgotten.
  virtual Result<AcknowledgementStream> uploadAcknowledgements(qv::Uuid transfer) = 0;

  // Drops a download or an upload of this id (staged file removed); an unknown id changes nothing.
  virtual concurrency::Async<void> cancel(qv::Uuid transfer) = 0;
};

// The device side of transfers; nothing in the agent implements or calls it.
class RemoteTransferring {
 public:
  using UploadStream = concurrency::AsyncStream<UploadProgress, RemoteTransferError>;
  using DownloadStream = concurrency::AsyncStream<DownloadProgress, RemoteTransferError>;

  virtual ~RemoteTransferring() = default;

  virtual UploadStream upload(std::string localFile, qv::Uuid workspace, std::string path,
                              std::optional<UploadStorageDTO> storage, std::optional<qv::Uuid> session) = 0;
  UploadStream upload(std::string localFile, qv::Uuid workspace, std::string path) {
    return upload(std::move(localFile), workspace, std::move(path), std::nullopt, std::nullopt);
  }

  virtual DownloadStream download(qv::Uuid workspace, std::string path,
                                  std::optional<DownloadResumePoint> resumeFrom) = 0;
  DownloadStream download(qv::Uuid workspace, std::string path) {
    return download(workspace, std::move(path), std::nullopt);
  }

  // Waits for the transfers in flight; an implementation without any fails with cancelled.
  virtual concurrency::Async<std::expected<void, RemoteTransferError>> settle() {
    co_return std::unexpected(RemoteTransferErrorCase::cancelled{});
  }
};

}  // namespace qv::contracts
