// The file operations: listing, reading, saving, creating, moving, deleting, duplicating, and the node
// description the changing operations answer with. Each runs as one job on the blocking executor.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "AgentCore/files/FileService.h"
#include "FileService/DirectoryEnumeration.h"
#include "core/Text.h"
#include "core/Variant.h"

namespace qv::agent {

using concurrency::Async;
namespace Error = domain::FileServiceErrorCase;
using Use = PathGuard::Use;

namespace {

// The target a token is remembered with: the workspace and every path the operation names.
std::string targetOf(const domain::WorkspacePath& path, const std::vector<std::string>& other = {}) {
  std::string target = qv::textForm(path.workspace);
  for (const auto& component : path.components) target += '\0' + component;
  target += '\x01';
  for (const auto& component : other) target += '\0' + component;
  return target;
}

qv::Timestamp timestampOf(const struct ::statx_timestamp& time) {
  struct ::timespec spec{};
  spec.tv_sec = time.tv_sec;
  spec.tv_nsec = time.tv_nsec;
  return files::timestampOf(spec);
}

domain::FileServiceError enumerationError(const files::EnumerationFailure& failure, const domain::WorkspacePath& path) {
  namespace Case = files::EnumerationFailureCase;
  return std::visit(qv::overloaded{
                        [&](const Case::missing&) -> domain::FileServiceError { return Error::notFound{path}; },
                        [&](const Case::notDirectory&) -> domain::FileServiceError { return Error::notFound{path}; },
                        [&](const Case::permissionDenied&) -> domain::FileServiceError {
                          return Error::permissionDenied{path};
                        },
                        [&](const Case::io& io) -> domain::FileServiceError { return Error::ioFailure{io.code}; },
                        [&](const Case::outsideWorkspace&) -> domain::FileServiceError {
                          return Error::outsideWorkspace{};
                        },
                    },
                    failure);
}

// A token met again for another target is refused: answering it would claim a success that did not happen.
domain::FileServiceError tokenConflict(const domain::WorkspacePath& path) { return Error::alreadyExists{path}; }

}  // namespace

// ---- Node description ----------------------------------------------------------------------------

files::FileResult<contracts::FileNodeDTO> FileService::node(const Resolved& item) const {
  struct ::statx status{};
  constexpr unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
  int result = 0;
  if (item.location.isRoot()) {
    result = ::statx(item.folder->descriptor(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, mask, &status);
  } else {
    auto parent = item.location.openParent();
    if (!parent) return std::unexpected(parent.error());
    result = ::statx(parent->folder.get(), parent->name.c_str(), AT_SYMLINK_NOFOLLOW, mask, &status);
  }
  if (result != 0) return std::unexpected(files::classifyErrno(errno));

  contracts::FileNodeDTO node;
  node.pathComponents = item.path.components;
  node.name = item.path.components.empty() ? std::string() : item.path.components.back();
  const bool isDirectory = S_ISDIR(status.stx_mode);
  const bool isLink = S_ISLNK(status.stx_mode);
  node.kind = isDirectory ? contracts::FileKindDTO::directory
              : isLink    ? contracts::FileKindDTO::symlink
                          : contracts::FileKindDTO::regular;
  if (!isDirectory && (status.stx_mask & STATX_SIZE)) node.size = static_cast<std::int64_t>(status.stx_size);
  node.modifiedAt = (status.stx_mask & STATX_MTIME) ? timestampOf(status.stx_mtime) : parts_.now();
  if (status.stx_mask & STATX_BTIME) node.createdAt = timestampOf(status.stx_btime);
  node.isSymbolicLink = isLink;
  node.accessMode = accessMode(item.path, item.root);
  if (isDirectory) node.folderRole = folderRole(item.location);
  return node;
}

std::optional<contracts::FileNodeDTO> FileService::nodeIfAny(const Resolved& item) const {
  auto described = node(item);
  if (!described) return std::nullopt;
  return std::move(*described);
}

// ---- Listing and reading -------------------------------------------------------------------------

FileService::Result<contracts::DirectoryPageDTO> FileService::listBlocking(
    const contracts::ListDirectoryRequest& request) const {
  auto folder = resolve(request.workspace, request.path, Use::reading);
  if (!folder) return std::unexpected(folder.error());
  auto entries = files::enumerateDirectory(folder->location);
  if (!entries) return std::unexpected(enumerationError(entries.error(), folder->path));
  // A name that is not UTF-8 cannot travel as JSON text, and a device could not name it back.
  std::erase_if(*entries, [](const files::DirectoryEntry& entry) { return !qv::text::isValidUtf8(entry.name); });

  const auto count = static_cast<std::int64_t>(entries->size());
  const std::int64_t offset = cursorOffset(request.cursor);
  const std::int64_t first = std::min(offset, count);
  const std::int64_t last = std::min(count, first + pageSize(request.limit));

  contracts::DirectoryPageDTO page;
  page.workspace = request.workspace;
  page.path = domain::joinedComponents(folder->path.components);
  page.totalCount = count;
  page.stateVersion = contracts::StateVersionDTO{1, parts_.now()};
  for (std::int64_t index = first; index < last; ++index) {
    const auto& entry = (*entries)[static_cast<std::size_t>(index)];
    contracts::FileNodeDTO node;
    node.pathComponents = folder->path.components;
    node.pathComponents.push_back(entry.name);
    node.name = entry.name;
    node.kind = contracts::toDTO(entry.kind);
    node.size = entry.size;
    node.modifiedAt = entry.modifiedAt;
    node.createdAt = entry.createdAt;
    node.isSymbolicLink = entry.isSymbolicLink;
    node.accessMode = accessMode(domain::WorkspacePath{folder->path.workspace, node.pathComponents}, folder->root);
    if (entry.kind == domain::FileKind::directory) node.folderRole = folderRole(folder->location.appending(entry.name));
    page.entries.push_back(std::move(node));
  }
  const std::int64_t next = offset > count ? count : offset + (last - first);
  if (next < count) page.cursor = std::to_string(next);
  return page;
}

contracts::FileResult<contracts::DirectoryPageDTO> FileService::list(contracts::ListDirectoryRequest request) {
  auto self = shared_from_this();
  auto job = [self, request = std::move(request)] { return self->listBlocking(request); };
  co_return co_await blocking<contracts::DirectoryPageDTO>(std::move(job));
}

FileService::Result<contracts::FileContentDTO> FileService::readBlocking(const contracts::ReadFileRequest& request) const {
  auto file = resolve(request.workspace, request.path, Use::reading);
  if (!file) return std::unexpected(file.error());
  // Whatever the device asks for, no answer may outgrow a frame.
  const std::int64_t limit = std::clamp<std::int64_t>(request.maxBytes, 1, parts_.maxPayload);
  auto text = parts_.reader.readText(file->location, limit);
  if (!text) return std::unexpected(files::fileServiceError(text.error(), file->path));
  contracts::FileContentDTO content;
  content.workspace = request.workspace;
  content.pathComponents = file->path.components;
  content.encoding = contracts::toDTO(text->encoding);
  content.text = std::move(text->text);
  content.revision = contracts::toDTO(text->revision);
  content.accessMode = accessMode(file->path, file->root);
  return content;
}

contracts::FileResult<contracts::FileContentDTO> FileService::read(contracts::ReadFileRequest request) {
  auto self = shared_from_this();
  auto job = [self, request = std::move(request)] { return self->readBlocking(request); };
  co_return co_await blocking<contracts::FileContentDTO>(std::move(job));
}

// ---- Saving --------------------------------------------------------------------------------------

contracts::FileResult<contracts::WriteFileResponse> FileService::write(contracts::WriteFileRequest request,
                                                                       contracts::FileRequestOrigin origin) {
  auto self = shared_from_this();
  auto job = [self, request = std::move(request), origin]() -> Result<contracts::WriteFileResponse> {
    auto file = self->resolve(request.workspace, request.path, Use::writing);
    if (!file) return std::unexpected(file.error());
    const auto target = targetOf(file->path);
    if (auto known = self->lookUp(origin, TokenKind::write, request.token, target)) {
      if (!known->sameTarget) return std::unexpected(tokenConflict(file->path));
      return contracts::WriteFileResponse{std::get<contracts::FileRevisionDTO>(known->result)};
    }
    // Two saves of one file take turns: without them both could pass the revision check before either
    // swaps, and one save would be lost while reported as done.
    auto resolvedFile = file->location.resolved();
    const auto turn =
        self->saveTurns_.take(file->root.url.string() + '\n' +
                              (resolvedFile ? resolvedFile->relativePath() : file->location.relativePath()));
    // The expected revision is always given: a save never creates a file, and replaces one only at the
    // revision the device saw.
    auto written = self->parts_.writer.write(request.text, file->location, contracts::toDomain(request.encoding),
                                             contracts::toDomain(request.expectedRevision));
    if (!written) return std::unexpected(files::fileServiceError(written.error(), file->path));
    auto revision = contracts::toDTO(*written);
    self->remember(origin, TokenKind::write, request.token, target, revision);
    return contracts::WriteFileResponse{revision};
  };
  co_return co_await blocking<contracts::WriteFileResponse>(std::move(job));
}

// ---- Creating, moving, deleting ------------------------------------------------------------------

contracts::FileResult<contracts::NodeOperationResponse> FileService::create(contracts::CreateNodeRequest request,
                                                                           contracts::FileRequestOrigin origin) {
  auto self = shared_from_this();
  auto job = [self, request = std::move(request), origin]() -> Result<contracts::NodeOperationResponse> {
    auto item = self->resolve(request.workspace, request.path, Use::writing);
    if (!item) return std::unexpected(item.error());
    const auto target = targetOf(item->path);
    if (auto known = self->lookUp(origin, TokenKind::create, request.token, target)) {
      if (!known->sameTarget) return std::unexpected(tokenConflict(item->path));
      return contracts::NodeOperationResponse{self->nodeIfAny(*item)};
    }
    auto made = self->parts_.operations.create(item->location, contracts::toDomain(request.kind));
    if (!made) return std::unexpected(files::fileServiceError(made.error(), item->path));
    self->remember(origin, TokenKind::create, request.token, target, item->path.components);
    return contracts::NodeOperationResponse{self->nodeIfAny(*item)};
  };
  co_return co_await blocking<contracts::NodeOperationResponse>(std::move(job));
}

contracts::FileResult<contracts::NodeOperationResponse> FileService::move(contracts::MoveNodeRequest request,
                                                                         contracts::FileRequestOrigin origin) {
  auto self = shared_from_this();
  auto job = [self, request = std::move(request), origin]() -> Result<contracts::NodeOperationResponse> {
    auto root = self->rootOf(request.workspace);
    if (!root) return std::unexpected(root.error());
    auto folder = files::RootFolder::open(root->url);
    if (!folder) return std::unexpected(Error::workspaceUnavailable{root->workspace});
    auto from = self->resolveIn(*root, *folder, request.fromPath, Use::changingTree);
    if (!from) return std::unexpected(from.error());
    auto to = self->resolveIn(*root, *folder, request.toPath, Use::changingTree);
    if (!to) return std::unexpected(to.error());
    const auto target = targetOf(from->path, to->path.components);
    if (auto known = self->lookUp(origin, TokenKind::move, request.token, target)) {
      if (!known->sameTarget) return std::unexpected(tokenConflict(from->path));
      return contracts::NodeOperationResponse{self->nodeIfAny(*to)};
    }
    auto moved = self->parts_.operations.move(from->location, to->location);
    if (!moved) return std::unexpected(files::fileServiceError(moved.error(), from->path));
    self->remember(origin, TokenKind::move, request.token, target, to->path.components);
    return contracts::NodeOperationResponse{self->nodeIfAny(*to)};
  };
  co_return co_await blocking<contracts::NodeOperationResponse>(std::move(job));
}

contracts::FileResult<void> FileService::delete_(contracts::DeleteNodeRequest request,
                                                 contracts::FileRequestOrigin origin) {
  auto self = shared_from_this();
  auto job = [self, request = std::move(request), origin]() -> Result<std::monostate> {
    auto item = self->resolve(request.workspace, request.path, Use::changingTree);
    if (!item) return std::unexpected(item.error());
    const auto target = targetOf(item->path);
    if (auto known = self->lookUp(origin, TokenKind::remove, request.token, target)) {
      if (!known->sameTarget) return std::unexpected(tokenConflict(item->path));
      return std::monostate{};
    }
    auto removed = self->parts_.operations.remove(item->location, request.permanently, request.includingContents);
    if (!removed) return std::unexpected(files::fileServiceError(removed.error(), item->path));
    self->remember(origin, TokenKind::remove, request.token, target, std::monostate{});
    return std::monostate{};
  };
  auto done = co_await blocking<std::monostate>(std::move(job));
  if (!done) co_return std::unexpected(done.error());
  co_return std::expected<void, domain::FileServiceError>();
}

// ---- Duplicating ---------------------------------------------------------------------------------

FileService::Result<std::vector<std::string>> FileService::duplicateBlocking(const Resolved& source) const {
  auto parent = source.path.components;
  const auto name = parent.back();
  parent.pop_back();
  // The copy is staged in the source's folder: a folder the policy keeps read-only gets no staging file.
  auto folder = resolveIn(source.root, source.folder, domain::joinedComponents(parent), Use::writing);
  if (!folder) return std::unexpected(folder.error());
  auto staged = parts_.operations.stageCopy(source.location);
  if (!staged) return std::unexpected(files::fileServiceError(staged.error(), source.path));
  for (std::int64_t number = 2; number <= duplicateAttempts; ++number) {
    auto components = parent;
    components.push_back(files::DuplicateNaming::candidate(name, number));
    auto candidate =
        resolveIn(source.root, source.folder, domain::joinedComponents(components), Use::changingTree);
    if (!candidate) {
      parts_.operations.discard(*staged);
      return std::unexpected(candidate.error());
    }
    auto placed = parts_.operations.placeWithoutReplacing(*staged, candidate->location);
    if (!placed) {
      parts_.operations.discard(*staged);
      return std::unexpected(files::fileServiceError(placed.error(), source.path));
    }
    if (*placed) return candidate->path.components;
  }
  parts_.operations.discard(*staged);
  return std::unexpected(Error::alreadyExists{source.path});
}

contracts::FileResult<contracts::NodeOperationResponse> FileService::duplicate(contracts::DuplicateNodeRequest request,
                                                                              contracts::FileRequestOrigin origin) {
  auto self = shared_from_this();
  auto job = [self, request = std::move(request), origin]() -> Result<contracts::NodeOperationResponse> {
    auto source = self->resolve(request.workspace, request.path, Use::reading);
    if (!source) return std::unexpected(source.error());
    if (source->path.isRoot()) return std::unexpected(Error::notFound{source->path});
    const auto target = targetOf(source->path);
    if (auto known = self->lookUp(origin, TokenKind::duplicate, request.token, target)) {
      if (!known->sameTarget) return std::unexpected(tokenConflict(source->path));
      const auto& made = std::get<std::vector<std::string>>(known->result);
      auto copy = self->resolveIn(source->root, source->folder, domain::joinedComponents(made), Use::reading);
      if (!copy) return std::unexpected(copy.error());
      return contracts::NodeOperationResponse{self->nodeIfAny(*copy)};
    }
    auto made = self->duplicateBlocking(*source);
    if (!made) return std::unexpected(made.error());
    self->remember(origin, TokenKind::duplicate, request.token, target, *made);
    auto copy = self->resolveIn(source->root, source->folder, domain::joinedComponents(*made), Use::reading);
    if (!copy) return contracts::NodeOperationResponse{};
    return contracts::NodeOperationResponse{self->nodeIfAny(*copy)};
  };
  co_return co_await blocking<contracts::NodeOperationResponse>(std::move(job));
}

}  // namespace qv::agent
