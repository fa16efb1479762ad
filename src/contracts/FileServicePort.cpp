// The defaults of the device-side file interface: unsupported until an implementation supplies its own.
#include "contracts/FileServicePort.h"

namespace qv::contracts {

namespace {

RemoteFileError unsupported() { return RemoteFileErrorCase::other{std::string(unsupportedOperationCode)}; }

}  // namespace

RemoteFileResult<std::optional<FileNodeDTO>> RemoteFileBrowsing::duplicate(DuplicateNodeRequest) {
  co_return std::unexpected(unsupported());
}

RemoteFileResult<ArchivePageDTO> RemoteFileBrowsing::listArchive(ListArchiveRequest) {
  co_return std::unexpected(unsupported());
}

concurrency::AsyncStream<DirectoryEventDTO, RemoteFileError> RemoteFileBrowsing::watch(WatchDirectoryRequest) {
  auto [stream, continuation] = concurrency::AsyncStream<DirectoryEventDTO, RemoteFileError>::makeStream();
  continuation.finish();
  return std::move(stream);
}

concurrency::AsyncStream<ArchiveExtractionDTO, RemoteFileError> RemoteFileBrowsing::extractArchive(
    ExtractArchiveRequest) {
  auto [stream, continuation] = concurrency::AsyncStream<ArchiveExtractionDTO, RemoteFileError>::makeStream();
  continuation.finish(unsupported());
  return std::move(stream);
}

}  // namespace qv::contracts
