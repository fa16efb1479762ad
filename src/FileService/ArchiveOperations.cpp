// Archive listings and extractions for the file request service.
#include "FileService/ArchiveOperations.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <algorithm>
#include <charconv>
#include <stop_token>

#include "FileService/FileReader.h"
#include "FileService/HiddenSibling.h"
#include "platform/posix/FileSystemCalls.h"

namespace qv::files {

namespace posix = platform::posix;
namespace Error = domain::FileServiceErrorCase;
using concurrency::Async;
using contracts::ArchiveExtractionDTO;
using domain::FileServiceError;

namespace {

FileServiceError listingFailure(const ArchiveFailure& failure, const domain::WorkspacePath& path) {
  return std::visit(qv::overloaded{
                        [](const ArchiveFailureCase::tooManyEntries& e) -> FileServiceError { return Error::tooLarge{e.limit}; },
                        [](const ArchiveFailureCase::tooLarge& e) -> FileServiceError { return Error::tooLarge{e.limit}; },
                        [](const ArchiveFailureCase::io& e) -> FileServiceError { return Error::ioFailure{e.code}; },
                        [](const ArchiveFailureCase::notAnArchive&) -> FileServiceError { return Error::notAnArchive{}; },
                        [](const ArchiveFailureCase::encrypted&) -> FileServiceError { return Error::archiveEncrypted{}; },
                        [](const ArchiveFailureCase::damaged&) -> FileServiceError { return Error::archiveDamaged{}; },
                        [&](const ArchiveFailureCase::missing&) -> FileServiceError { return Error::notFound{path}; },
                        [](const ArchiveFailureCase::outOfSpace&) -> FileServiceError { return Error::insufficientSpace{}; },
                    },
                    failure);
}

std::string joinedPath(const std::vector<std::string>& components) {
  std::string text;
  for (const auto& component : components) {
    if (!text.empty()) text += '/';
    text += component;
  }
  return text;
}

std::optional<std::int64_t> systemFreeSpace(int folder) {
  auto space = posix::volumeSpace(folder);
  if (!space) return std::nullopt;
  return space->availableBytes;
}

}  // namespace

std::int64_t archiveCursorOffset(const std::optional<std::string>& cursor) {
  if (!cursor || cursor->empty()) return 0;
  std::string_view text = *cursor;
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return 0;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value < 1 ? 0 : value;
}

std::int64_t archivePageSize(std::int64_t limit) { return std::clamp<std::int64_t>(limit, 1, 1000); }

std::shared_ptr<ArchiveOperations> ArchiveOperations::make(const concurrency::Executor& executor,
                                                           std::shared_ptr<ArchiveWorkspaces> workspaces,
                                                           std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
                                                           NodeOperations operations, Now now, FreeSpace freeSpace) {
  return concurrency::makeActor<ArchiveOperations>(executor, std::move(workspaces), std::move(blocking),
                                                   std::move(operations), std::move(now), std::move(freeSpace));
}

ArchiveOperations::ArchiveOperations(concurrency::Badge<ArchiveOperations>, const concurrency::Executor& executor,
                                     std::shared_ptr<ArchiveWorkspaces> workspaces,
                                     std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
                                     NodeOperations operations, Now now, FreeSpace freeSpace)
    : Actor(executor),
      workspaces_(std::move(workspaces)),
      blocking_(std::move(blocking)),
      operations_(std::move(operations)),
      now_(std::move(now)),
      freeSpace_(freeSpace ? std::move(freeSpace) : FreeSpace(systemFreeSpace)) {}

Async<std::expected<contracts::ArchivePageDTO, FileServiceError>> ArchiveOperations::list(
    contracts::ListArchiveRequest request) {
  return onStrand(&ArchiveOperations::listOnStrand, std::move(request));
}

Async<std::expected<ArchiveOperations::Extraction, FileServiceError>> ArchiveOperations::extract(
    contracts::ExtractArchiveRequest request, contracts::FileRequestOrigin origin) {
  return onStrand(&ArchiveOperations::extractOnStrand, std::move(request), std::move(origin));
}

Async<std::expected<ArchiveOperations::Resolved, FileServiceError>> ArchiveOperations::resolveRequest(qv::Uuid workspace,
                                                                                                     std::string path) {
  const domain::WorkspaceID id{workspace};
  auto root = co_await workspaces_->root(id);
  if (!root) co_return std::unexpected(Error::workspaceUnavailable{id});
  auto resolved = workspaces_->resolve(path, *root, PathUse::reading);
  if (!resolved) {
    if (qv::is<domain::WorkspaceErrorCase::readOnly>(resolved.error())) co_return std::unexpected(Error::readOnlyWorkspace{id});
    co_return std::unexpected(Error::outsideWorkspace{});
  }
  FileLocation archive{root->folder, resolved->components};
  co_return Resolved{std::move(*root), std::move(*resolved), std::move(archive)};
}

Async<std::expected<ArchiveOperations::Listing, FileServiceError>> ArchiveOperations::indexOf(Resolved resolved) {
  auto attributes = FileReader{}.attributes(resolved.archive);
  if (!attributes || !attributes->isRegularFile) co_return std::unexpected(Error::notFound{resolved.path});
  const auto revision = attributes->revision();
  const Key key{resolved.archive.displayPath(), revision};
  const auto hit = std::find_if(indexes_.begin(), indexes_.end(), [&](const Cached& cached) { return cached.key == key; });
  if (hit != indexes_.end()) {
    Cached cached = std::move(*hit);
    indexes_.erase(hit);
    indexes_.push_back(std::move(cached));
    co_return Listing{indexes_.back().index, revision};
  }
  auto job = [archive = resolved.archive] { return ArchiveReader::index(archive, listingHeaderLimit); };
  auto listed = co_await blocking_->run(std::move(job));
  if (!listed) co_return std::unexpected(Error::ioFailure{-1});
  if (!*listed) co_return std::unexpected(listingFailure(listed->error(), resolved.path));
  auto index = std::make_shared<const ArchiveIndex>(std::move(**listed));
  store(key, index);
  co_return Listing{std::move(index), revision};
}

void ArchiveOperations::store(Key key, std::shared_ptr<const ArchiveIndex> index) {
  std::erase_if(indexes_, [&](const Cached& cached) { return cached.key.archive == key.archive; });
  const bool full = indexes_.size() >= cachedListings;
  indexes_.push_back(Cached{std::move(key), std::move(index)});
  if (full) indexes_.erase(indexes_.begin());
}

Async<std::expected<contracts::ArchivePageDTO, FileServiceError>> ArchiveOperations::listOnStrand(
    contracts::ListArchiveRequest request) {
  QV_CO_TRY(auto resolved, co_await resolveRequest(request.workspace, request.path));
  const domain::WorkspacePath path = resolved.path;
  QV_CO_TRY(auto listing, co_await indexOf(std::move(resolved)));
  const auto* entries = listing.index->entries(request.folder);
  if (entries == nullptr) co_return std::unexpected(Error::notFound{path});
  const auto total = static_cast<std::int64_t>(entries->size());
  const std::int64_t offset = std::min(archiveCursorOffset(request.cursor), total);
  const std::int64_t end = std::min(total, offset + archivePageSize(request.limit));
  contracts::ArchivePageDTO page;
  page.workspace = request.workspace;
  page.path = request.path;
  page.folder = request.folder;
  for (auto index = offset; index < end; ++index) {
    const auto& entry = (*entries)[static_cast<std::size_t>(index)];
    page.entries.push_back(contracts::ArchiveEntryDTO{entry.components, entry.name(), contracts::toDTO(entry.kind),
                                                      entry.size, entry.modifiedAt, entry.isEncrypted});
  }
  if (end < total) page.cursor = std::to_string(end);
  page.totalCount = total;
  page.format = listing.index->format;
  page.archiveCount = listing.index->count;
  page.declaredBytes = listing.index->declaredBytes;
  page.skippedCount = listing.index->skippedCount;
  page.hasEncryptedEntries = listing.index->hasEncryptedEntries;
  page.revision = contracts::toDTO(listing.revision);
  co_return page;
}

contracts::FileNodeDTO ArchiveOperations::folderNode(const domain::WorkspacePath& path,
                                                     const ArchiveWorkspaceRoot& root) const {
  contracts::FileNodeDTO node;
  node.pathComponents = path.components;
  node.name = path.components.empty() ? std::string() : path.components.back();
  node.kind = contracts::FileKindDTO::directory;
  node.modifiedAt = now_();
  node.accessMode =
      workspaces_->allowsWriting(path, root) ? contracts::AccessModeDTO::readWrite : contracts::AccessModeDTO::readOnly;
  return node;
}

void ArchiveOperations::remember(std::string key, Remembered made) {
  if (!extracted_.contains(key) && extracted_.size() >= rememberedTokens) extracted_.erase(extracted_.begin());
  extracted_.insert_or_assign(std::move(key), std::move(made));
}

Async<std::expected<ArchiveOperations::Extraction, FileServiceError>> ArchiveOperations::extractOnStrand(
    contracts::ExtractArchiveRequest request, contracts::FileRequestOrigin origin) {
  const domain::WorkspaceID id{request.workspace};
  QV_CO_TRY(auto resolved, co_await resolveRequest(request.workspace, request.path));
  if (resolved.path.components.empty()) co_return std::unexpected(Error::notFound{resolved.path});
  const std::string archiveName = resolved.path.components.back();
  const std::vector<std::string> parent(resolved.path.components.begin(), resolved.path.components.end() - 1);
  const std::string tokenKey = origin.device.rawValue + '\n' + request.token;

  if (!request.token.empty()) {
    if (const auto found = extracted_.find(tokenKey); found != extracted_.end()) {
      if (found->second.archive != resolved.path.components) co_return std::unexpected(Error::alreadyExists{resolved.path});
      auto folder = workspaces_->resolve(joinedPath(found->second.folder), resolved.root, PathUse::reading);
      if (!folder) co_return std::unexpected(Error::outsideWorkspace{});
      auto [stream, continuation] = Extraction::makeStream();
      continuation.yield(ArchiveExtractionDTO{0, 0, folderNode(*folder, resolved.root), 0});
      continuation.finish();
      co_return std::move(stream);
    }
  }

  auto namedFirst = parent;
  namedFirst.push_back(ArchiveNaming::folderName(archiveName, 1));
  if (auto writable = workspaces_->resolve(joinedPath(namedFirst), resolved.root, PathUse::changingTree);
      !writable) {
    if (qv::is<domain::WorkspaceErrorCase::readOnly>(writable.error())) co_return std::unexpected(Error::readOnlyWorkspace{id});
    co_return std::unexpected(Error::outsideWorkspace{});
  }

  const domain::WorkspacePath archivePath = resolved.path;
  QV_CO_TRY(auto listing, co_await indexOf(resolved));
  if (listing.index->hasEncryptedEntries) co_return std::unexpected(Error::archiveEncrypted{});

  std::optional<std::int64_t> free;
  if (auto folder = resolved.archive.parent().open(O_PATH | O_DIRECTORY)) free = freeSpace_(folder->get());
  const std::int64_t budget = free ? *free - spaceReserve : std::numeric_limits<std::int64_t>::min();
  if (!free || listing.index->declaredBytes >= budget) co_return std::unexpected(Error::insufficientSpace{});

  auto [stream, continuation] = Extraction::makeStream();
  std::stop_source stop;
  continuation.onTermination([stop](concurrency::StreamTermination) mutable { stop.request_stop(); });
  const FileLocation staging = resolved.archive.parent().appending(hiddenSiblingName(archiveName, ".extracting"));
  const std::int64_t declared = listing.index->declaredBytes;

  auto task = [self = shared_from_this(), resolved, staging, budget, declared, parent, archiveName, archivePath,
               continuation, token = stop.get_token(), tokenText = request.token, tokenKey]() -> Async<void> {
    struct Placed {
      domain::WorkspacePath path;
      ArchiveExtraction extraction;
    };
    auto job = [self, resolved, staging, budget, declared, parent, archiveName, archivePath,
                continuation](concurrency::CancellationProbe isCancelled) -> std::expected<Placed, FileServiceError> {
      auto folder = staging.parent().open(O_PATH | O_DIRECTORY);
      if (!folder || !posix::makeDirectoryAt(folder->get(), staging.name(), 0755))
        return std::unexpected(Error::ioFailure{-1});
      auto outcome = [&]() -> std::expected<Placed, FileServiceError> {
        std::int64_t reported = 0;
        auto progress = [&](std::int64_t written) {
          if (written - reported >= progressStep) {
            reported = written;
            continuation.yield(ArchiveExtractionDTO{written, declared, std::nullopt, std::nullopt});
          }
          return !isCancelled();
        };
        auto extracted = ArchiveReader::extract(resolved.archive, staging, budget, progress);
        if (!extracted) return std::unexpected(listingFailure(extracted.error(), archivePath));
        for (std::int64_t attempt = 1; attempt <= 1000; ++attempt) {
          auto candidate = parent;
          candidate.push_back(ArchiveNaming::folderName(archiveName, attempt));
          auto target =
              self->workspaces_->resolve(joinedPath(candidate), resolved.root, PathUse::changingTree);
          if (!target) {
            if (qv::is<domain::WorkspaceErrorCase::readOnly>(target.error()))
              return std::unexpected(Error::readOnlyWorkspace{resolved.root.workspace});
            return std::unexpected(Error::ioFailure{-1});
          }
          auto placed = self->operations_.placeWithoutReplacing(staging, FileLocation{resolved.root.folder, target->components});
          if (!placed) return std::unexpected(fileServiceError(placed.error(), archivePath));
          if (*placed) return Placed{*target, *extracted};
        }
        return std::unexpected(Error::alreadyExists{archivePath});
      }();
      self->operations_.discard(staging);
      return outcome;
    };
    auto ran = co_await self->blocking_->runCancellable(std::move(job), token);
    if (!ran) {
      continuation.finish(Error::ioFailure{-1});
      co_return;
    }
    if (!*ran) {
      continuation.finish(ran->error());
      co_return;
    }
    if (!tokenText.empty()) self->remember(tokenKey, Remembered{archivePath.components, (*ran)->path.components});
    continuation.yield(ArchiveExtractionDTO{(*ran)->extraction.bytes, declared, self->folderNode((*ran)->path, resolved.root),
                                            (*ran)->extraction.skipped});
    continuation.finish();
  };
  asio::co_spawn(strand(), std::move(task), asio::detached);
  co_return std::move(stream);
}

}  // namespace qv::files
