// Routing, the decode-call-encode frame, workspace and path resolution, failures and operation tokens.
#include "AgentCore/files/FileService.h"

#include <algorithm>
#include <charconv>

#include "AgentCore/RequestFraming.h"
#include "AgentCore/journal/AccessSubjects.h"
#include "AgentCore/workspaces/RegistryArchiveWorkspaces.h"
#include "Concurrency/TaskHandle.h"
#include "WireProtocol/WireCodec.h"
#include "contracts/FileContractsErrors.h"
#include "core/Variant.h"

namespace qv::agent {

using concurrency::Async;
namespace Error = domain::FileServiceErrorCase;

std::shared_ptr<FileService> FileService::make(Parts parts) { return std::make_shared<FileService>(std::move(parts)); }

FileService::FileService(Parts parts) : parts_(std::move(parts)) {
  auto workspaces = std::make_shared<RegistryArchiveWorkspaces>(parts_.registry, *parts_.guardian);
  archives_ = files::ArchiveOperations::make(parts_.executor, std::move(workspaces), parts_.blocking,
                                             parts_.operations, parts_.now);
}

ServiceFailure FileService::failure(const domain::FileServiceError& error) {
  auto payload = contracts::fileErrorPayload(error);
  return ServiceFailure{std::move(payload.code), std::move(payload.domain), payload.retryable,
                        std::move(payload.details)};
}

std::int64_t FileService::cursorOffset(const std::optional<std::string>& cursor) {
  if (!cursor || cursor->empty()) return 0;
  std::string_view text = *cursor;
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (status != std::errc() || end != text.data() + text.size() || value < 0) return 0;
  return value;
}

std::int64_t FileService::pageSize(std::int64_t limit) { return std::clamp<std::int64_t>(limit, 1, pageLimit); }

std::size_t FileService::rememberedTokenCount() const {
  std::lock_guard lock(mutex_);
  return completed_.size();
}

// ---- Operation tokens ----------------------------------------------------------------------------

std::optional<FileService::TokenMatch> FileService::lookUp(const contracts::FileRequestOrigin& origin, TokenKind kind,
                                                           const std::string& token, const std::string& target) const {
  if (token.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto found = completed_.find(TokenKey{origin.device.rawValue, static_cast<int>(kind), token});
  if (found == completed_.end()) return std::nullopt;
  return TokenMatch{found->second.target == target, found->second.result};
}

void FileService::remember(const contracts::FileRequestOrigin& origin, TokenKind kind, const std::string& token,
                           std::string target, Outcome outcome) {
  if (token.empty()) return;
  std::lock_guard lock(mutex_);
  completed_[TokenKey{origin.device.rawValue, static_cast<int>(kind), token}] =
      Completion{nextOrder_++, std::move(target), std::move(outcome)};
  while (completed_.size() > rememberedTokens) {
    auto oldest = std::min_element(completed_.begin(), completed_.end(),
                                   [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
    completed_.erase(oldest);
  }
}

// ---- Resolution ----------------------------------------------------------------------------------

FileService::Result<PathGuard::Root> FileService::rootOf(const qv::Uuid& workspace) const {
  const domain::WorkspaceID id{workspace};
  auto root = parts_.registry->root(id);
  if (!root) return std::unexpected(Error::workspaceUnavailable{id});
  return *root;
}

FileService::Result<FileService::Resolved> FileService::resolveIn(
    const PathGuard::Root& root, std::shared_ptr<const files::RootFolder> folder, std::string_view text,
    PathGuard::Use use) const {
  auto path = parts_.guardian->resolve(text, root, use);
  if (!path) {
    if (std::holds_alternative<domain::WorkspaceErrorCase::readOnly>(path.error())) {
      return std::unexpected(Error::readOnlyWorkspace{root.workspace});
    }
    return std::unexpected(Error::outsideWorkspace{});
  }
  files::FileLocation location{folder, path->components};
  // A component the guard let through that the descriptor walk cannot take (NUL, "/") never opens.
  if (!location.hasValidComponents()) return std::unexpected(Error::outsideWorkspace{});
  return Resolved{root, std::move(folder), std::move(*path), std::move(location)};
}

FileService::Result<FileService::Resolved> FileService::resolve(const qv::Uuid& workspace,
                                                                std::string_view text,
                                                                PathGuard::Use use) const {
  auto root = rootOf(workspace);
  if (!root) return std::unexpected(root.error());
  auto folder = files::RootFolder::open(root->url);
  if (!folder) return std::unexpected(Error::workspaceUnavailable{root->workspace});
  return resolveIn(*root, std::move(*folder), text, use);
}

contracts::AccessModeDTO FileService::accessMode(const domain::WorkspacePath& path, const PathGuard::Root& root) const {
  return parts_.guardian->allowsWriting(path, root) ? contracts::AccessModeDTO::readWrite
                                                    : contracts::AccessModeDTO::readOnly;
}

std::optional<contracts::FolderRoleDTO> FileService::folderRole(const files::FileLocation& location) const {
  if (!parts_.systemFolders) return std::nullopt;
  auto role = parts_.systemFolders->role(location.displayPath());
  if (!role) return std::nullopt;
  return contracts::toDTO(*role);
}

// ---- Frame ---------------------------------------------------------------------------------------

namespace {

contracts::FileRequestOrigin originOf(const ServiceRequest& request) {
  return contracts::FileRequestOrigin{request.session.device};
}

// Decodes the payload as Request, calls the operation and encodes what it answers.
template <class Request, class Call>
Async<ServiceOutcome> framed(const ServiceRequest& request, Call call) {
  return framedRequest<Request>(request, std::move(call), [](const domain::FileServiceError& error) { return FileService::failure(error); });
}

struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};
QV_RECORD(Empty)

}  // namespace

Async<ServiceOutcome> FileService::handle(ServiceRequest request) {
  using wire::MessageType;
  auto self = shared_from_this();
  const auto type = request.messageType;
  const auto origin = originOf(request);
  try {
    if (type == MessageType::listDirectory) {
      auto call = [self](contracts::ListDirectoryRequest r) { return self->list(std::move(r)); };
      co_return co_await framed<contracts::ListDirectoryRequest>(request, call);
    }
    if (type == MessageType::readFile) {
      auto call = [self](contracts::ReadFileRequest r) { return self->read(std::move(r)); };
      auto outcome = co_await framed<contracts::ReadFileRequest>(request, call);
      // The text fits the limit, but its JSON form may not fit a frame.
      if (auto* response = std::get_if<ServiceOutcomeCase::response>(&outcome);
          response && static_cast<std::int64_t>(response->payload.size()) > parts_.maxPayload) {
        co_return failureOutcome(failure(Error::tooLarge{parts_.maxPayload}));
      }
      co_return outcome;
    }
    if (type == MessageType::writeFile) {
      auto call = [self, origin](contracts::WriteFileRequest r) { return self->write(std::move(r), origin); };
      co_return co_await framed<contracts::WriteFileRequest>(request, call);
    }
    if (type == MessageType::createItem) {
      auto call = [self, origin](contracts::CreateNodeRequest r) { return self->create(std::move(r), origin); };
      co_return co_await framed<contracts::CreateNodeRequest>(request, call);
    }
    if (type == MessageType::renameItem) {
      auto call = [self, origin](contracts::MoveNodeRequest r) { return self->move(std::move(r), origin); };
      co_return co_await framed<contracts::MoveNodeRequest>(request, call);
    }
    if (type == MessageType::deleteItem) {
      auto call = [self, origin](contracts::DeleteNodeRequest r) -> Async<Result<Empty>> {
        auto done = co_await self->delete_(std::move(r), origin);
        if (!done) co_return std::unexpected(done.error());
        co_return Empty{};
      };
      co_return co_await framed<contracts::DeleteNodeRequest>(request, call);
    }
    if (type == MessageType::duplicateItem) {
      auto call = [self, origin](contracts::DuplicateNodeRequest r) { return self->duplicate(std::move(r), origin); };
      co_return co_await framed<contracts::DuplicateNodeRequest>(request, call);
    }
    if (type == MessageType::listArchive) {
      auto call = [self](contracts::ListArchiveRequest r) { return self->listArchive(std::move(r)); };
      co_return co_await framed<contracts::ListArchiveRequest>(request, call);
    }
    if (type == MessageType::watchDirectory) co_return co_await watch(std::move(request));
    if (type == MessageType::extractArchive) co_return co_await extractArchive(std::move(request));
    if (type == MessageType::reportDeviceCopy) co_return co_await reportDeviceCopy(std::move(request));
  } catch (...) {
    co_return failureOutcome(ServiceFailure::internalError);
  }
  co_return ServiceOutcomeCase::unsupported{};
}

std::optional<AccessSubject> FileService::accessSubject(const ServiceRequest& request) const {
  return AccessSubjects::file(PeekedRequest{request.messageType, request.payload.span(), request.isBinary});
}

std::optional<AccessSubject> FileService::accessSubject(const ServiceRequest& request,
                                                        const ServiceOutcome& outcome) const {
  PeekedResponse response;
  if (auto* answer = std::get_if<ServiceOutcomeCase::response>(&outcome); answer && !answer->isBinary) {
    response = answer->payload.span();
  }
  return AccessSubjects::file(PeekedRequest{request.messageType, request.payload.span(), request.isBinary}, response);
}

// ---- Archives ------------------------------------------------------------------------------------

contracts::FileResult<contracts::ArchivePageDTO> FileService::listArchive(contracts::ListArchiveRequest request) {
  auto archives = archives_;
  co_return co_await archives->list(std::move(request));
}

Async<ServiceOutcome> FileService::extractArchive(ServiceRequest request) {
  auto decoded = wire::WireCodec().decode<contracts::ExtractArchiveRequest>(request.payload.span());
  if (!decoded) co_return failureOutcome(ServiceFailure::malformedMessage);
  auto started = co_await archives_->extract(std::move(*decoded), originOf(request));
  if (!started) co_return failureOutcome(failure(started.error()));

  auto [items, continuation] =
      ServiceItemStream::makeStream(concurrency::BufferingPolicy::bufferingNewest(extractionBuffer));
  auto pump = [progress = std::move(*started), continuation](concurrency::CancelToken token) mutable -> Async<void> {
    for (;;) {
      auto next = co_await progress.next(token);
      if (!next) {
        continuation.finish(failure(next.error()));
        co_return;
      }
      if (!*next) {
        continuation.finish();
        co_return;
      }
      auto payload = wire::WireCodec().encode(**next);
      if (!payload) {
        continuation.finish(ServiceFailure::malformedMessage);
        co_return;
      }
      continuation.yield(ServiceStreamItem{std::move(*payload), false, std::nullopt});
    }
  };
  auto task = concurrency::spawn(parts_.executor, std::move(pump));
  continuation.onTermination([task](concurrency::StreamTermination) { task.cancel(); });
  co_return ServiceOutcomeCase::stream{std::move(items)};
}

// ---- Device-copy reports -------------------------------------------------------------------------

Async<ServiceOutcome> FileService::reportDeviceCopy(ServiceRequest request) {
  auto decoded = wire::WireCodec().decode<contracts::FileDispositionRequest>(request.payload.span());
  if (!decoded) co_return failureOutcome(ServiceFailure::malformedMessage);
  if (parts_.journal) {
    // The device's claim at the device's time: the workspace and path are its own words, not checked.
    co_await parts_.journal->record(wire::MessageType::reportDeviceCopy, request.session.device,
                                    AccessOutcomeCase::succeeded{}, AccessSubjects::disposition(*decoded),
                                    AccessProvenance::claimed, decoded->occurredAt);
  }
  auto payload = wire::WireCodec().encode(contracts::FileDispositionResponse{});
  co_return responseOutcome(payload ? std::move(*payload) : qv::Bytes());
}

// ---- Watching ------------------------------------------------------------------------------------

Async<ServiceOutcome> FileService::watch(ServiceRequest request) {
  auto decoded = wire::WireCodec().decode<contracts::WatchDirectoryRequest>(request.payload.span());
  if (!decoded) co_return failureOutcome(ServiceFailure::malformedMessage);
  auto self = shared_from_this();
  auto job = [self, workspace = decoded->workspace, path = decoded->path] {
    return self->resolve(workspace, path, PathGuard::Use::reading);
  };
  auto resolved = co_await blocking<Resolved>(std::move(job));
  if (!resolved) co_return failureOutcome(failure(resolved.error()));

  auto ticks = parts_.watcher->watch(resolved->location);
  auto changes = parts_.registry->changes();
  auto [items, continuation] = ServiceItemStream::makeStream(concurrency::BufferingPolicy::bufferingNewest(watchBuffer));

  const domain::WorkspaceID workspace{decoded->workspace};
  auto events = [ticks = std::move(ticks), continuation, now = parts_.now, workspace,
                 components = resolved->path.components](concurrency::CancelToken token) mutable -> Async<void> {
    for (;;) {
      auto tick = co_await ticks.next(token);
      if (!tick || token.stop_requested()) break;
      contracts::DirectoryEventDTO event{workspace.rawValue, components, now()};
      auto payload = wire::WireCodec().encode(event);
      if (!payload) continue;
      continuation.yield(ServiceStreamItem{std::move(*payload), false, wire::MessageType::directoryChanged});
    }
    continuation.finish();
  };
  auto eventTask = concurrency::spawn(parts_.executor, std::move(events));
  auto removal = [changes = std::move(changes), continuation, workspace,
                  eventTask](concurrency::CancelToken token) mutable -> Async<void> {
    for (;;) {
      auto change = co_await changes.next(token);
      if (!change) co_return;
      if (auto* removed = std::get_if<WorkspaceChangeCase::removed>(&*change); removed && removed->workspace == workspace) {
        eventTask.cancel();
        continuation.finish();
        co_return;
      }
    }
  };
  auto removalTask = concurrency::spawn(parts_.executor, std::move(removal));
  continuation.onTermination([eventTask, removalTask](concurrency::StreamTermination) {
    eventTask.cancel();
    removalTask.cancel();
  });
  co_return ServiceOutcomeCase::stream{std::move(items)};
}

}  // namespace qv::agent
