// Archives inside workspaces for the file request service: listings cached by archive and revision and
// paged folder by folder, and extraction beside the archive through a hidden staging folder, with a
// free-space reserve, progress every 4 MiB and a memory of finished operation tokens.
#pragma once

#include <cstdint>
#include <filesystem>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Concurrency/Actor.h"
#include "Concurrency/AsyncStream.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "FileService/ArchiveReader.h"
#include "FileService/NodeOperations.h"
#include "FileService/RootFolder.h"
#include "FileService/WorkspaceStorage.h"
#include "contracts/ArchiveContracts.h"
#include "contracts/FileServicePort.h"
#include "domain/FileServiceError.h"
#include "domain/Workspace.h"

namespace qv::files {

// A workspace the agent made available: its id, its root folder held open and its access policy.
struct ArchiveWorkspaceRoot {
  domain::WorkspaceID workspace;
  std::shared_ptr<const RootFolder> folder;
  domain::AccessPolicy policy;
};

// What the archive operations need of the agent's workspace registry and path guard.
class ArchiveWorkspaces {
 public:
  virtual ~ArchiveWorkspaces() = default;
  // The root of an available workspace; none for an unknown or unavailable one.
  virtual concurrency::Async<std::optional<ArchiveWorkspaceRoot>> root(domain::WorkspaceID workspace) = 0;
  // A device's path text as a normalised workspace path under the root's policy (readOnly only when
  // writing or changing the tree is asked for).
  virtual std::expected<domain::WorkspacePath, domain::WorkspaceError> resolve(
      std::string_view path, const ArchiveWorkspaceRoot& root, PathUse use) const = 0;
  virtual bool allowsWriting(const domain::WorkspacePath& path, const ArchiveWorkspaceRoot& root) const = 0;
};

class ArchiveOperations final : public concurrency::Actor, public std::enable_shared_from_this<ArchiveOperations> {
 public:
  using Extraction = concurrency::AsyncStream<contracts::ArchiveExtractionDTO, domain::FileServiceError>;
  using Now = std::function<qv::Timestamp()>;
  // Bytes free for the folder's volume; none when it cannot be read (every extraction is then refused).
  using FreeSpace = std::function<std::optional<std::int64_t>(int folder)>;

  static constexpr std::int64_t listingHeaderLimit = 100'000;
  static constexpr std::size_t cachedListings = 4;
  static constexpr std::size_t rememberedTokens = 64;
  static constexpr std::int64_t spaceReserve = 1'073'741'824;
  static constexpr std::int64_t progressStep = 4'194'304;

  static std::shared_ptr<ArchiveOperations> make(const concurrency::Executor& executor,
                                                 std::shared_ptr<ArchiveWorkspaces> workspaces,
                                                 std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
                                                 NodeOperations operations, Now now, FreeSpace freeSpace = {});

  ArchiveOperations(concurrency::Badge<ArchiveOperations>, const concurrency::Executor& executor,
                    std::shared_ptr<ArchiveWorkspaces> workspaces,
                    std::shared_ptr<concurrency::BlockingIOExecutor> blocking, NodeOperations operations, Now now,
                    FreeSpace freeSpace);

  concurrency::Async<std::expected<contracts::ArchivePageDTO, domain::FileServiceError>> list(
      contracts::ListArchiveRequest request);
  // The stream gives progress values and then the final one with the folder, or ends with a failure.
  // A token is remembered per device with its archive: repeated by that device for that archive it is
  // answered at once with the folder it made; met with another archive it is refused (alreadyExists).
  concurrency::Async<std::expected<Extraction, domain::FileServiceError>> extract(
      contracts::ExtractArchiveRequest request, contracts::FileRequestOrigin origin);

 private:
  // The archive's location as a path (root folder's path and components), so that listings survive
  // the registry opening a workspace's root again.
  struct Key {
    std::filesystem::path archive;
    domain::FileRevision revision;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct Cached {
    Key key;
    std::shared_ptr<const ArchiveIndex> index;
  };
  struct Resolved {
    ArchiveWorkspaceRoot root;
    domain::WorkspacePath path;
    FileLocation archive;
  };
  struct Remembered {
    std::vector<std::string> archive;
    std::vector<std::string> folder;
  };
  struct Listing {
    std::shared_ptr<const ArchiveIndex> index;
    domain::FileRevision revision;
  };

  concurrency::Async<std::expected<Resolved, domain::FileServiceError>> resolveRequest(qv::Uuid workspace,
                                                                                       std::string path);
  concurrency::Async<std::expected<Listing, domain::FileServiceError>> indexOf(Resolved resolved);
  void store(Key key, std::shared_ptr<const ArchiveIndex> index);
  concurrency::Async<std::expected<contracts::ArchivePageDTO, domain::FileServiceError>> listOnStrand(
      contracts::ListArchiveRequest request);
  concurrency::Async<std::expected<Extraction, domain::FileServiceError>> extractOnStrand(
      contracts::ExtractArchiveRequest request, contracts::FileRequestOrigin origin);
  void remember(std::string key, Remembered made);
  contracts::FileNodeDTO folderNode(const domain::WorkspacePath& path, const ArchiveWorkspaceRoot& root) const;

  std::shared_ptr<ArchiveWorkspaces> workspaces_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
  NodeOperations operations_;
  Now now_;
  FreeSpace freeSpace_;
  std::vector<Cached> indexes_;
  std::map<std::string, Remembered> extracted_;
};

// Paging of one archive folder: the offset a cursor names (absent, unreadable or below 1: 0) and the
// page size a limit asks for (1 to 1000).
std::int64_t archiveCursorOffset(const std::optional<std::string>& cursor);
std::int64_t archivePageSize(std::int64_t limit);

}  // namespace qv::files
