// The request service of the files domain: browsing, reading and changing the items of shared folders,
// watching folders, archives and the device's reports on its copies. Every request resolves its workspace
// and path through the registry and the path guard, and every file primitive then opens beneath the
// workspace root's descriptor, so neither a path nor a link swapped in later leads outside.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "AgentCore/AccessRecording.h"
#include "AgentCore/AgentService.h"
#include "AgentCore/files/SaveTurns.h"
#include "AgentCore/workspaces/PathGuard.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "FileService/ArchiveOperations.h"
#include "FileService/AtomicWriter.h"
#include "FileService/DirectoryWatcher.h"
#include "FileService/FileReader.h"
#include "FileService/NodeOperations.h"
#include "FileService/SystemFolders.h"
#include "SecurityKit/WallClock.h"
#include "contracts/FileServicePort.h"

namespace qv::agent {

class FileService final : public AgentService,
                          public contracts::FileServicePort,
                          public std::enable_shared_from_this<FileService> {
 public:
  struct Parts {
    // Where the service's tasks and its archive operations run.
    concurrency::Executor executor;
    std::shared_ptr<WorkspaceRegistry> registry;
    std::shared_ptr<const PathGuard> guardian;
    // The composition root gives it "quorvantel.blocking-io" with 4 jobs at once.
    std::shared_ptr<concurrency::BlockingIOExecutor> blocking;
    security::WallClock now;
    files::FileReader reader;
    files::AtomicWriter writer;
    files::NodeOperations operations;
    std::shared_ptr<const files::SystemFolders> systemFolders;
    std::shared_ptr<files::DirectoryWatcher> watcher;
    // Only device-copy reports are journaled here; none records nothing.
    std::shared_ptr<AccessRecording> journal;
    // The largest payload a frame may carry: no read answers more than this.
    std::int64_t maxPayload = 4'194'304;
  };

  static constexpr std::size_t rememberedTokens = 256;
  static constexpr std::int64_t pageLimit = 1000;
  static constexpr std::int64_t duplicateAttempts = 1000;
  // Items of a watch not yet sent: each only says "list again", so the newest few are enough.
  static constexpr std::int64_t watchBuffer = 4;
  // Progress of an extraction not yet sent; the newest wins, and the last one carries the folder.
  static constexpr std::int64_t extractionBuffer = 16;

  static std::shared_ptr<FileService> make(Parts parts);
  explicit FileService(Parts parts);

  wire::ServiceDomain domain() const override { return wire::ServiceDomain::files; }
  domain::CapabilitySet requiredCapability(wire::MessageType) const override { return domain::CapabilitySet::files; }
  concurrency::Async<ServiceOutcome> handle(ServiceRequest request) override;
  std::optional<AccessSubject> accessSubject(const ServiceRequest& request) const override;
  std::optional<AccessSubject> accessSubject(const ServiceRequest& request, const ServiceOutcome& outcome) const override;

  contracts::FileResult<contracts::DirectoryPageDTO> list(contracts::ListDirectoryRequest request) override;
  contracts::FileResult<contracts::FileContentDTO> read(contracts::ReadFileRequest request) override;
  contracts::FileResult<contracts::WriteFileResponse> write(contracts::WriteFileRequest request,
                                                            contracts::FileRequestOrigin origin) override;
  contracts::FileResult<contracts::NodeOperationResponse> create(contracts::CreateNodeRequest request,
                                                                 contracts::FileRequestOrigin origin) override;
  contracts::FileResult<contracts::NodeOperationResponse> move(contracts::MoveNodeRequest request,
                                                               contracts::FileRequestOrigin origin) override;
  contracts::FileResult<void> delete_(contracts::DeleteNodeRequest request, contracts::FileRequestOrigin origin) override;
  contracts::FileResult<contracts::NodeOperationResponse> duplicate(contracts::DuplicateNodeRequest request,
                                                                    contracts::FileRequestOrigin origin) override;
  contracts::FileResult<contracts::ArchivePageDTO> listArchive(contracts::ListArchiveRequest request) override;

  // The wire failure of a file failure: domain "file", only an I/O failure retryable.
  static ServiceFailure failure(const domain::FileServiceError& error);

  // Paging of a folder listing: the offset a cursor names (anything but a whole non-negative decimal
  // number gives 0) and the page size a limit asks for (1 to 1000).
  static std::int64_t cursorOffset(const std::optional<std::string>& cursor);
  static std::int64_t pageSize(std::int64_t limit);

  // Tokens remembered now (for tests of the bound).
  std::size_t rememberedTokenCount() const;

 private:
  template <class T>
  using Result = std::expected<T, domain::FileServiceError>;

  // A workspace root opened for one request, and one path resolved inside it.
  struct Resolved {
    PathGuard::Root root;
    std::shared_ptr<const files::RootFolder> folder;
    domain::WorkspacePath path;
    files::FileLocation location;
  };

  enum class TokenKind { write, create, move, remove, duplicate };
  // What a finished operation produced.
  using Outcome = std::variant<contracts::FileRevisionDTO, std::vector<std::string>, std::monostate>;
  struct Completion {
    std::uint64_t order = 0;
    std::string target;
    Outcome result;
  };
  // Found under the device, kind and token: the same target (its outcome) or another one (refused).
  struct TokenMatch {
    bool sameTarget = false;
    Outcome result;
  };
  using TokenKey = std::tuple<std::string, int, std::string>;

  std::optional<TokenMatch> lookUp(const contracts::FileRequestOrigin& origin, TokenKind kind,
                                   const std::string& token, const std::string& target) const;
  void remember(const contracts::FileRequestOrigin& origin, TokenKind kind, const std::string& token,
                std::string target, Outcome outcome);

  // Blocking: the registry, the path guard and the root's descriptor.
  Result<PathGuard::Root> rootOf(const qv::Uuid& workspace) const;
  Result<Resolved> resolveIn(const PathGuard::Root& root, std::shared_ptr<const files::RootFolder> folder,
                             std::string_view text, PathGuard::Use use) const;
  Result<Resolved> resolve(const qv::Uuid& workspace, std::string_view text, PathGuard::Use use) const;
  // Blocking: the node as a listing shows it; the failure of the attribute query when it cannot be read.
  files::FileResult<contracts::FileNodeDTO> node(const Resolved& item) const;
  std::optional<contracts::FileNodeDTO> nodeIfAny(const Resolved& item) const;
  std::optional<contracts::FolderRoleDTO> folderRole(const files::FileLocation& location) const;
  contracts::AccessModeDTO accessMode(const domain::WorkspacePath& path, const PathGuard::Root& root) const;

  // Runs a blocking job returning Result<T>; a cancelled or throwing job is an I/O failure.
  template <class T, class Job>
  concurrency::Async<Result<T>> blocking(Job job);

  concurrency::Async<ServiceOutcome> watch(ServiceRequest request);
  concurrency::Async<ServiceOutcome> extractArchive(ServiceRequest request);
  concurrency::Async<ServiceOutcome> reportDeviceCopy(ServiceRequest request);

  Result<contracts::DirectoryPageDTO> listBlocking(const contracts::ListDirectoryRequest& request) const;
  Result<contracts::FileContentDTO> readBlocking(const contracts::ReadFileRequest& request) const;
  Result<std::vector<std::string>> duplicateBlocking(const Resolved& source) const;

  Parts parts_;
  std::shared_ptr<files::ArchiveOperations> archives_;
  mutable std::mutex mutex_;
  std::map<TokenKey, Completion> completed_;
  std::uint64_t nextOrder_ = 0;
  SaveTurns saveTurns_;
};

template <class T, class Job>
concurrency::Async<FileService::Result<T>> FileService::blocking(Job job) {
  auto guarded = [job = std::move(job)]() mutable -> Result<T> {
    try {
      return job();
    } catch (...) {
      return std::unexpected(domain::FileServiceErrorCase::ioFailure{-1});
    }
  };
  auto ran = co_await parts_.blocking->run(std::move(guarded));
  if (!ran) co_return std::unexpected(domain::FileServiceErrorCase::ioFailure{-1});
  co_return std::move(*ran);
}

}  // namespace qv::agent
