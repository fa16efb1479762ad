// The back end the file request service reaches for its eight port operations, and the device side's
// file interface.
#pragma once

#include <expected>
#include <string>

#include "Concurrency/Async.h"
#include "Concurrency/AsyncStream.h"
#include "contracts/ArchiveContracts.h"
#include "contracts/FileContracts.h"
#include "contracts/FileContractsContent.h"
#include "contracts/FileContractsErrors.h"
#include "contracts/FileContractsNodes.h"
#include "domain/Identifiers.h"
#include "domain/FileServiceError.h"
#include "domain/ResourceFile.h"

namespace qv::contracts {

template <class T>
using FileResult = concurrency::Async<std::expected<T, domain::FileServiceError>>;

// Who asked for a token-carrying operation. Operation tokens are chosen by devices, so the back end
// remembers finished operations keyed by device and token together with what the operation was (its
// kind, workspace and paths): a token seen again from the same device for the same operation is
// answered from memory, while a token met with another kind or another target is refused, never
// answered as a success that did not happen. Empty tokens are never remembered.
struct FileRequestOrigin {
  domain::DeviceID device;
  friend bool operator==(const FileRequestOrigin&, const FileRequestOrigin&) = default;
};

// Paths in the requests are outside text: the back end normalises and resolves every one through the
// path guard before it touches the file system. Operations may be called concurrently from several
// sessions; the implementation serialises its own state and does blocking work off the io threads.
// Arguments are taken by value: they live in the coroutine frame.
class FileServicePort {
 public:
  virtual ~FileServicePort() = default;

  virtual FileResult<DirectoryPageDTO> list(ListDirectoryRequest request) = 0;
  virtual FileResult<FileContentDTO> read(ReadFileRequest request) = 0;
  virtual FileResult<WriteFileResponse> write(WriteFileRequest request, FileRequestOrigin origin) = 0;
  virtual FileResult<NodeOperationResponse> create(CreateNodeRequest request, FileRequestOrigin origin) = 0;
  virtual FileResult<NodeOperationResponse> move(MoveNodeRequest request, FileRequestOrigin origin) = 0;
  virtual FileResult<void> delete_(DeleteNodeRequest request, FileRequestOrigin origin) = 0;
  virtual FileResult<NodeOperationResponse> duplicate(DuplicateNodeRequest request, FileRequestOrigin origin) = 0;
  virtual FileResult<ArchivePageDTO> listArchive(ListArchiveRequest request) = 0;
};

template <class T>
using RemoteFileResult = concurrency::Async<std::expected<T, RemoteFileError>>;

// The device side of the file area; the agent never implements it. Four operations have defaults:
// duplicate and listArchive fail with other("UNSUPPORTED_OPERATION"), watch ends at once without
// elements, extractArchive ends at once with other("UNSUPPORTED_OPERATION").
class RemoteFileBrowsing {
 public:
  virtual ~RemoteFileBrowsing() = default;

  virtual RemoteFileResult<DirectoryPageDTO> list(ListDirectoryRequest request) = 0;
  virtual RemoteFileResult<FileContentDTO> read(ReadFileRequest request) = 0;
  virtual RemoteFileResult<FileRevisionDTO> write(WriteFileRequest request) = 0;
  virtual RemoteFileResult<std::optional<FileNodeDTO>> create(CreateNodeRequest request) = 0;
  virtual RemoteFileResult<std::optional<FileNodeDTO>> move(MoveNodeRequest request) = 0;
  virtual RemoteFileResult<void> delete_(DeleteNodeRequest request) = 0;
  virtual RemoteFileResult<std::optional<FileNodeDTO>> duplicate(DuplicateNodeRequest request);
  virtual RemoteFileResult<ArchivePageDTO> listArchive(ListArchiveRequest request);
  virtual concurrency::AsyncStream<DirectoryEventDTO, RemoteFileError> watch(WatchDirectoryRequest request);
  virtual concurrency::AsyncStream<ArchiveExtractionDTO, RemoteFileError> extractArchive(
      ExtractArchiveRequest request);
};

}  // namespace qv::contracts
