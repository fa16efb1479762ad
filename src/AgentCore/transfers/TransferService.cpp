// The transfer service's state: downloads with their readers, pacing and acknowledgement bells; uploads
// with their sinks, tokens and the staging journal; extracted archive entries; and the expiry sweep.
#include "AgentCore/transfers/TransferService.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "AgentCore/DeliveryPacer.h"
#include "AgentCore/transfers/StreamRoom.h"
#include "AgentCore/transfers/TransferFailures.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "Concurrency/Sleep.h"
#include "FileService/ArchiveReader.h"
#include "FileService/FileReader.h"
#include "core/Variant.h"
#include "platform/datafolder/DataFolder.h"
#include "platform/posix/FileSystemCalls.h"

namespace qv::agent {

namespace posix = platform::posix;
namespace Transfer = domain::TransferErrorCase;
using concurrency::Async;
using concurrency::CancelToken;

namespace {

// Runs a file job on the service's executor. No job is ever given a cancel token, so it always runs.
template <class Job>
Async<std::invoke_result_t<Job&>> runJob(concurrency::BlockingIOExecutor& executor, Job job) {
  auto result = co_await executor.run(std::move(job));
  QV_PRECONDITION(result.has_value());
  co_return std::move(*result);
}

contracts::DownloadStartDTO startOf(const qv::Uuid& transfer, const files::DownloadDescription& description) {
  return {transfer, description.size, description.checksum,
          contracts::FileRevisionDTO{description.revision.modifiedAt, description.revision.size}};
}

void deleteOwned(const files::FileLocation& file) {
  if (file.root) (void)posix::unlinkAt(file.root->descriptor(), file.relativePath());
}

std::string stagingName(const std::string& name) { return "." + name + ".part"; }

std::string destinationKey(const std::variant<domain::WorkspacePath, std::filesystem::path>& place) {
  if (auto* path = std::get_if<domain::WorkspacePath>(&place))
    return "w:" + path->workspace.rawValue.text() + "/" + domain::joinedComponents(path->components);
  return "a:" + std::get<std::filesystem::path>(place).string();
}

}  // namespace

std::shared_ptr<TransferService> TransferService::make(const concurrency::Executor& executor, Settings settings) {
  return concurrency::makeActor<TransferService>(executor, std::move(settings));
}

TransferService::TransferService(concurrency::Badge<TransferService>, const concurrency::Executor& executor,
                                 Settings settings)
    : Actor(executor), settings_(std::move(settings)) {
  if (!settings_.now) settings_.now = [] { return qv::SystemClock().now(); };
  if (!settings_.monotonicNow) settings_.monotonicNow = DeliveryPacer::bootClock;
}

TransferService::~TransferService() {
  if (expiry_) expiry_->cancel();
}

std::filesystem::path TransferService::archiveEntriesFolder(const std::filesystem::path& dataFolder) {
  // On the disk, not in the runtime folder: that one lives in memory, and an entry may be gigabytes.
  return dataFolder / cacheFolderName / archiveEntriesFolderName;
}

// ---------------------------------------------------------------------------------------------------
// Public operations: one line each onto the strand.

TransferService::Result<contracts::DownloadStartDTO> TransferService::beginDownload(
    contracts::BeginDownloadRequest request) {
  return onStrand(&TransferService::beginDownloadOnStrand, std::move(request),
                  std::optional<domain::DeviceID>());
}

bool TransferService::belongsToAnother(qv::Uuid transfer, domain::DeviceID device) {
  if (auto upload = uploads_.find(transfer); upload != uploads_.end()) return upload->second.device != device;
  if (auto download = transfers_.find(transfer); download != transfers_.end())
    return download->second.device && *download->second.device != device;
  return false;
}

Async<bool> TransferService::isForeign(qv::Uuid transfer, domain::DeviceID device) {
  co_return co_await onStrand(&TransferService::belongsToAnother, transfer, std::move(device));
}

TransferService::Result<TransferService::ChunkStream> TransferService::chunks(contracts::TransferChunksRequest request) {
  auto opened = co_await onStrand(&TransferService::openChunks, std::move(request));
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  auto [stream, output] = ChunkStream::makeStream(handOverBuffer());
  auto emit = [output](contracts::TransferChunkDTO chunk, CancelToken token) {
    return yieldWithRoom<contracts::TransferChunkDTO, domain::TransferError>(output, std::move(chunk), token);
  };
  auto finish = [output](std::optional<domain::TransferError> failure) {
    if (failure) {
      output.finish(std::move(*failure));
    } else {
      output.finish();
    }
  };
  auto task = startProducer(*opened, std::move(emit), std::move(finish));
  output.onTermination([task](concurrency::StreamTermination) { task.cancel(); });
  co_return std::move(stream);
}

concurrency::Async<void> TransferService::acknowledge(contracts::TransferAckDTO acknowledgement) {
  co_await onStrand(&TransferService::acknowledgeOnStrand, std::move(acknowledgement));
}

concurrency::Async<void> TransferService::cancel(qv::Uuid transfer) {
  co_await onStrand(&TransferService::cancelOnStrand, transfer);
}

TransferService::Result<contracts::UploadStartDTO> TransferService::beginUpload(domain::DeviceID device,
                                                                               contracts::BeginUploadRequest request) {
  return onStrand(&TransferService::beginUploadOnStrand, std::move(device), std::move(request));
}

TransferService::Result<void> TransferService::writeChunk(contracts::TransferChunkDTO chunk, qv::Uuid transfer) {
  return onStrand(&TransferService::receiveChunk, std::move(chunk), transfer);
}

TransferService::Result<contracts::FileNodeDTO> TransferService::finishUpload(qv::Uuid transfer) {
  return onStrand(&TransferService::finishUploadOnStrand, transfer);
}

TransferService::Result<TransferService::AcknowledgementStream> TransferService::uploadAcknowledgements(
    qv::Uuid transfer) {
  return onStrand(&TransferService::uploadAcknowledgementsOnStrand, transfer);
}

TransferService::Result<contracts::DownloadStartDTO> TransferService::offerDownload(std::filesystem::path file) {
  return onStrand(&TransferService::offerDownloadOnStrand, std::move(file));
}

concurrency::Async<void> TransferService::recoverStaging() {
  co_await onStrand(&TransferService::recoverStagingOnStrand);
}

concurrency::Async<std::int64_t> TransferService::openDownloadCount() {
  auto body = [self = shared_from_this()]() -> Async<std::int64_t> {
    co_return static_cast<std::int64_t>(self->transfers_.size());
  };
  return isolated(std::move(body));
}

concurrency::Async<std::int64_t> TransferService::openUploadCount() {
  auto body = [self = shared_from_this()]() -> Async<std::int64_t> {
    co_return static_cast<std::int64_t>(self->uploads_.size());
  };
  return isolated(std::move(body));
}

concurrency::Async<void> TransferService::sweepNow() {
  auto body = [self = shared_from_this()]() -> Async<void> {
    self->expireUploads();
    self->expireDownloads();
    co_return;
  };
  co_await isolated(std::move(body));
}

// ---------------------------------------------------------------------------------------------------
// Downloads.

Async<TransferService::Expected<TransferService::ResolvedPlace>> TransferService::resolvePlace(qv::Uuid workspace,
                                                                                               std::string path,
                                                                                               bool forWriting) {
  auto job = [registry = settings_.registry, guardian = settings_.guardian, workspace, path = std::move(path),
              forWriting]() -> Expected<ResolvedPlace> {
    const domain::WorkspaceID id{workspace};
    auto root = registry->root(id);
    if (!root) return std::unexpected(Transfer::workspaceUnavailable{id});
    auto resolved = guardian->resolve(path, *root, forWriting);
    if (!resolved) {
      if (qv::is<domain::WorkspaceErrorCase::readOnly>(resolved.error()))
        return std::unexpected(Transfer::permissionDenied{domain::WorkspacePath::root(id)});
      return std::unexpected(Transfer::outsideWorkspace{});
    }
    // Everything below is reached through this descriptor, beneath it.
    auto folder = files::RootFolder::open(root->url);
    if (!folder) return std::unexpected(Transfer::workspaceUnavailable{id});
    files::FileLocation location{*folder, resolved->components};
    return ResolvedPlace{std::move(*root), std::move(*resolved), std::move(location)};
  };
  co_return co_await runJob(*settings_.executor, std::move(job));
}

Async<TransferService::Expected<contracts::DownloadStartDTO>> TransferService::beginDownloadOnStrand(
    contracts::BeginDownloadRequest request, std::optional<domain::DeviceID> device) {
  auto place = co_await resolvePlace(request.workspace, std::move(request.path), false);
  if (!place) co_return std::unexpected(std::move(place.error()));
  if (request.entry) {
    co_return co_await beginEntryDownload(std::move(*request.entry), std::move(place->location),
                                          std::move(place->path), std::move(device));
  }
  auto describe = [source = source_, file = place->location] { return source.describe(file); };
  auto description = co_await runJob(*settings_.executor, std::move(describe));
  if (!description) co_return std::unexpected(TransferFailures::fromFile(description.error(), place->path));
  co_return admitDownload(std::move(place->location), std::move(*description), false, std::move(device));
}

contracts::DownloadStartDTO TransferService::admitDownload(files::FileLocation file,
                                                           files::DownloadDescription description,
                                                           bool ownsFile,
                                                           std::optional<domain::DeviceID> device) {
  expireDownloads();
  if (transfers_.size() >= maximumDownloads) evictOldestDownload();
  const qv::Uuid transfer = qv::Uuid::random();
  auto start = startOf(transfer, description);
  transfers_.insert_or_assign(transfer, Download{std::move(file), std::move(description), nullptr, now(),
                                                 std::nullopt, 0, ownsFile, std::move(device)});
  scheduleExpiry();
  return start;
}

Async<TransferService::Expected<TransferService::OpenedChunks>> TransferService::openChunks(
    contracts::TransferChunksRequest request) {
  auto found = transfers_.find(request.transfer);
  if (found == transfers_.end())
    co_return std::unexpected(Transfer::transferNotFound{domain::TransferID{request.transfer}});
  // A read of the older generation still in flight keeps its own reference until it returns.
  found->second.reader.reset();
  auto open = [file = found->second.file, offset = std::max<std::int64_t>(request.offset, 0)] {
    return files::ChunkReader::open(file, offset);
  };
  auto reader = co_await runJob(*settings_.executor, std::move(open));
  found = transfers_.find(request.transfer);
  if (found == transfers_.end())
    co_return std::unexpected(Transfer::transferNotFound{domain::TransferID{request.transfer}});
  if (!reader) {
    closeDownload(request.transfer);
    co_return std::unexpected(TransferFailures::fromFile(reader.error(), std::nullopt));
  }
  Download& download = found->second;
  download.reader = std::make_shared<files::ChunkReader>(std::move(*reader));
  download.touchedAt = now();
  download.generation += 1;
  download.pacing.reset();
  if (settings_.acceptsWindow && request.window) download.pacing = transport::DeliveryWindow::transfer(*request.window);
  // A producer of the older generation waiting for acknowledgements wakes and ends.
  ringAckBell(request.transfer);
  const std::int64_t budget = download.pacing ? std::numeric_limits<std::int64_t>::max()
                                              : std::max<std::int64_t>(request.count, 1);
  co_return OpenedChunks{request.transfer, download.generation, budget};
}

concurrency::TaskHandle TransferService::startProducer(OpenedChunks opened, Emit emit, Finish finish) {
  auto body = [weak = weak_from_this(), opened, emit = std::move(emit),
               finish = std::move(finish)](CancelToken token) -> Async<void> {
    std::int64_t remaining = opened.budget;
    while (remaining > 0 && !token.stop_requested()) {
      auto self = weak.lock();
      if (!self) break;
      --remaining;
      auto next = co_await self->onStrand(&TransferService::nextChunk, opened.transfer, opened.generation, token);
      self.reset();
      if (!next) {
        finish(std::move(next.error()));
        co_return;
      }
      if (!*next) break;
      const bool delivered = co_await emit(std::move(**next), token);
      if (!delivered) break;
    }
    finish(std::nullopt);
  };
  return concurrency::spawn(generalExecutor(), std::move(body));
}

Async<TransferService::ChunkResult> TransferService::nextChunk(qv::Uuid transfer, std::int64_t generation,
                                                               CancelToken token) {
  std::int64_t chunkSize = unpacedChunkSize;
  for (;;) {
    auto found = transfers_.find(transfer);
    if (found == transfers_.end() || found->second.generation != generation || !found->second.pacing) break;
    const auto& window = *found->second.pacing;
    chunkSize = window.transferChunkSize();
    // With nothing in flight a chunk always goes, however small the window.
    if (window.hasTransferRoom(chunkSize)) break;
    co_await awaitAcknowledgement(transfer, token);
    if (token.stop_requested()) co_return std::nullopt;
  }
  auto found = transfers_.find(transfer);
  if (found == transfers_.end() || found->second.generation != generation || !found->second.reader)
    co_return std::nullopt;
  auto read = [reader = found->second.reader, chunkSize] {
    auto bytes = reader->read(static_cast<std::size_t>(chunkSize));
    return std::pair{std::move(bytes), reader->offset()};
  };
  auto [bytes, position] = co_await runJob(*settings_.executor, std::move(read));
  found = transfers_.find(transfer);
  const bool current = found != transfers_.end() && found->second.generation == generation;
  if (!bytes) {
    if (current) closeDownload(transfer);
    co_return std::unexpected(TransferFailures::fromFile(bytes.error(), std::nullopt));
  }
  if (!*bytes) {
    if (current) closeDownload(transfer);
    co_return std::nullopt;
  }
  auto& [offset, data] = **bytes;
  if (current) {
    Download& download = found->second;
    if (position < download.description.size) {
      if (download.pacing) {
        const std::int64_t count = static_cast<std::int64_t>(data.size());
        download.pacing->noteTransferChunk(count, offset + count, settings_.monotonicNow());
      }
      download.touchedAt = now();
    } else {
      closeDownload(transfer);
    }
  }
  co_return contracts::TransferChunkDTO{offset, std::move(data)};
}

Async<void> TransferService::awaitAcknowledgement(qv::Uuid transfer, CancelToken token) {
  Bell& bell = ackBells_[transfer];
  if (bell.pending) {
    bell.pending = false;
    co_return;
  }
  if (token.stop_requested()) co_return;
  const std::uint64_t waiter = nextWaiter_++;
  // A cancelled wait releases only itself; the bell stays for later waits.
  std::stop_callback onStop(token, [weak = weak_from_this(), transfer, waiter] {
    if (auto self = weak.lock()) self->enqueueOnStrand(&TransferService::releaseWaiter, transfer, waiter);
  });
  auto executor = co_await asio::this_coro::executor;
  auto park = [this, transfer, waiter](concurrency::Waiter<void> parked) {
    auto found = ackBells_.find(transfer);
    if (found == ackBells_.end()) {
      parked.resume();
      return;
    }
    found->second.waiters.emplace(waiter, std::move(parked));
  };
  co_await concurrency::suspend<void>(executor, std::move(park));
}

void TransferService::releaseWaiter(qv::Uuid transfer, std::uint64_t waiter) {
  auto bell = ackBells_.find(transfer);
  if (bell == ackBells_.end()) return;
  auto found = bell->second.waiters.find(waiter);
  if (found == bell->second.waiters.end()) return;
  auto parked = std::move(found->second);
  bell->second.waiters.erase(found);
  parked.resume();
}

void TransferService::ringAckBell(const qv::Uuid& transfer) {
  auto bell = ackBells_.find(transfer);
  if (bell == ackBells_.end()) return;
  if (bell->second.waiters.empty()) {
    bell->second.pending = true;
    return;
  }
  auto waiters = std::exchange(bell->second.waiters, {});
  for (auto& [id, parked] : waiters) parked.resume();
}

void TransferService::acknowledgeOnStrand(contracts::TransferAckDTO acknowledgement) {
  auto found = transfers_.find(acknowledgement.transfer);
  if (found == transfers_.end() || !found->second.pacing) return;
  found->second.pacing->confirmTransfer(std::max<std::int64_t>(acknowledgement.offset, 0), settings_.monotonicNow());
  found->second.touchedAt = now();
  ringAckBell(acknowledgement.transfer);
}

void TransferService::closeDownload(const qv::Uuid& transfer) {
  if (auto found = transfers_.find(transfer); found != transfers_.end()) {
    Download download = std::move(found->second);
    transfers_.erase(found);
    download.reader.reset();
    if (download.ownsFile) deleteOwned(download.file);
  }
  if (auto bell = ackBells_.find(transfer); bell != ackBells_.end()) {
    auto waiters = std::move(bell->second.waiters);
    ackBells_.erase(bell);
    for (auto& [id, parked] : waiters) parked.resume();
  }
}

void TransferService::expireDownloads() {
  const qv::Timestamp limit = now() - idleTimeout;
  std::vector<qv::Uuid> idle;
  for (const auto& [id, download] : transfers_)
    if (download.touchedAt < limit) idle.push_back(id);
  for (const auto& id : idle) closeDownload(id);
}

void TransferService::evictOldestDownload() {
  auto oldest = std::min_element(transfers_.begin(), transfers_.end(), [](const auto& a, const auto& b) {
    return a.second.touchedAt < b.second.touchedAt;
  });
  if (oldest != transfers_.end()) closeDownload(qv::Uuid(oldest->first));
}

void TransferService::scheduleExpiry() {
  if (expiry_) return;
  auto body = [weak = weak_from_this(), period = settings_.expiryCheck](CancelToken token) -> Async<void> {
    for (;;) {
      if (token.stop_requested()) co_return;
      (void)co_await concurrency::sleepFor(period, token);
      if (token.stop_requested()) co_return;
      auto self = weak.lock();
      if (!self) co_return;
      const bool more = co_await self->onStrand(&TransferService::sweep);
      if (!more) co_return;
    }
  };
  expiry_ = concurrency::spawn(generalExecutor(), std::move(body));
}

bool TransferService::sweep() {
  expireUploads();
  expireDownloads();
  if (!uploads_.empty() || !transfers_.empty()) return true;
  expiry_.reset();
  return false;
}

// ---------------------------------------------------------------------------------------------------
// Archive entries and files the service owns.

Async<TransferService::Expected<contracts::DownloadStartDTO>> TransferService::beginEntryDownload(
    std::vector<std::string> entry, files::FileLocation archive, domain::WorkspacePath archivePath,
    std::optional<domain::DeviceID> device) {
  using Extracted = std::expected<files::FileLocation, std::optional<files::ArchiveFailure>>;
  auto extract = [entry = std::move(entry), archive = std::move(archive), folder = settings_.archiveEntries,
                  name = qv::Uuid::random().text()]() -> Extracted {
    if (!platform::ensurePrivateDirectory(folder)) return std::unexpected(std::nullopt);
    auto root = files::RootFolder::open(folder);
    if (!root) return std::unexpected(std::nullopt);
    files::FileLocation target{*root, {name}};
    auto written = files::ArchiveReader::extractEntry(entry, archive, target, entrySizeLimit);
    if (!written) return std::unexpected(written.error());
    // The entry carries the archive's date, so its revision says when the archive last changed.
    auto opened = archive.open(O_RDONLY | O_NONBLOCK);
    struct ::stat status {};
    bool dated = opened && ::fstat(opened->get(), &status) == 0;
    if (dated) {
      const struct ::timespec times[2] = {{0, UTIME_OMIT}, status.st_mtim};
      dated = ::utimensat((*root)->descriptor(), name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
    }
    if (!dated) {
      deleteOwned(target);
      return std::unexpected(std::nullopt);
    }
    return target;
  };
  auto target = co_await runJob(*settings_.executor, std::move(extract));
  if (!target) {
    if (target.error()) co_return std::unexpected(TransferFailures::fromArchive(*target.error(), archivePath));
    co_return std::unexpected(Transfer::ioFailure{-1});
  }
  co_return co_await offerOwned(std::move(*target), std::move(device));
}

Async<TransferService::Expected<contracts::DownloadStartDTO>> TransferService::offerOwned(
    files::FileLocation file, std::optional<domain::DeviceID> device) {
  auto describe = [source = source_, file] { return source.describe(file); };
  auto description = co_await runJob(*settings_.executor, std::move(describe));
  if (!description) {
    deleteOwned(file);
    co_return std::unexpected(Transfer::ioFailure{-1});
  }
  co_return admitDownload(std::move(file), std::move(*description), true, std::move(device));
}

Async<TransferService::Expected<contracts::DownloadStartDTO>> TransferService::offerDownloadOnStrand(
    std::filesystem::path file) {
  auto open = [folder = file.parent_path()] { return files::RootFolder::open(folder); };
  auto root = co_await runJob(*settings_.executor, std::move(open));
  if (!root || !files::isValidComponent(file.filename().string())) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    co_return std::unexpected(Transfer::ioFailure{-1});
  }
  files::FileLocation owned{*root, {file.filename().string()}};
  co_return co_await offerOwned(std::move(owned), std::nullopt);
}

// ---------------------------------------------------------------------------------------------------
// Uploads.

bool TransferService::sameDestination(const Destination& a, const Destination& b) {
  return std::visit(qv::overloaded{
                        [](const WorkspaceDestination& x, const WorkspaceDestination& y) { return x.path == y.path; },
                        [](const AttachmentDestination& x, const AttachmentDestination& y) { return x.url == y.url; },
                        [](const auto&, const auto&) { return false; },
                    },
                    a, b);
}

std::optional<TransferService::Expected<contracts::UploadStartDTO>> TransferService::resumeByToken(
    const std::string& tokenKey, const Destination& destination, std::optional<std::string> destinationPath) {
  auto byToken = uploadsByToken_.find(tokenKey);
  if (byToken == uploadsByToken_.end()) return std::nullopt;
  auto found = uploads_.find(byToken->second);
  if (found == uploads_.end()) return std::nullopt;
  Upload& upload = found->second;
  const bool same = sameDestination(upload.destination, destination);
  // A token names one upload of one file: repeated for another place it is refused, never resumed.
  if (!same) {
    if (auto* workspace = std::get_if<WorkspaceDestination>(&destination))
      return Expected<contracts::UploadStartDTO>(std::unexpected(Transfer::permissionDenied{workspace->path}));
    return Expected<contracts::UploadStartDTO>(std::unexpected(Transfer::outsideWorkspace{}));
  }
  upload.touchedAt = now();
  return Expected<contracts::UploadStartDTO>(
      contracts::UploadStartDTO{found->first, upload.sink->held.load(), std::move(destinationPath)});
}

bool TransferService::supersedeUploadsTo(const Destination& destination) {
  // Two uploads of one file would share its staging file; the newer begin wins, unless the older one
  // is writing or finishing right now.
  std::vector<qv::Uuid> older;
  for (const auto& [id, upload] : uploads_) {
    if (!sameDestination(upload.destination, destination)) continue;
    std::unique_lock lock(upload.sink->mutex, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    older.push_back(id);
  }
  for (const auto& id : older) dropUpload(id);
  return true;
}

qv::Uuid TransferService::storeUpload(Upload upload, const std::string& tokenKey) {
  const qv::Uuid transfer = qv::Uuid::random();
  uploads_.insert_or_assign(transfer, std::move(upload));
  uploadsByToken_.insert_or_assign(tokenKey, transfer);
  return transfer;
}

Async<TransferService::Expected<contracts::UploadStartDTO>> TransferService::beginUploadOnStrand(
    domain::DeviceID device, contracts::BeginUploadRequest request) {
  if (request.storage == contracts::UploadStorageDTO::attachments)
    co_return co_await beginAttachmentUpload(std::move(device), std::move(request));
  auto place = co_await resolvePlace(request.workspace, request.path, true);
  if (!place) co_return std::unexpected(std::move(place.error()));
  const std::string tokenKey = device.rawValue + '\n' + request.token;
  Destination destination = WorkspaceDestination{place->path, place->root, place->location};
  if (auto resumed = resumeByToken(tokenKey, destination, std::nullopt)) co_return std::move(*resumed);
  expireUploads();
  const std::string key = destinationKey(place->path);
  if (opening_.contains(key)) co_return std::unexpected(Transfer::ioFailure{EBUSY});
  if (!supersedeUploadsTo(destination)) co_return std::unexpected(Transfer::ioFailure{EBUSY});
  opening_.insert(key);
  auto open = [destination = place->location]() -> files::FileResult<files::UploadSink> {
    if (destination.isRoot()) return std::unexpected(files::FileAccessFailureCase::notAFile{});
    auto staging = destination.parent().appending(stagingName(destination.name()));
    return files::UploadSink::open(destination, staging, false);
  };
  auto sink = co_await runJob(*settings_.executor, std::move(open));
  opening_.erase(key);
  if (!sink) co_return std::unexpected(TransferFailures::fromFile(sink.error(), place->path));
  auto box = std::make_shared<SinkBox>(std::move(*sink));
  const qv::Uuid transfer =
      storeUpload(Upload{box, destination, request.size, request.checksum, request.token, device, now()}, tokenKey);
  stage(transfer, place->path);
  scheduleExpiry();
  co_return contracts::UploadStartDTO{transfer, 0, std::nullopt};
}

Async<TransferService::Expected<contracts::UploadStartDTO>> TransferService::beginAttachmentUpload(
    domain::DeviceID device, contracts::BeginUploadRequest request) {
  if (!settings_.attachments) co_return std::unexpected(Transfer::outsideWorkspace{});
  std::string name;
  for (std::size_t start = 0; start <= request.path.size();) {
    const std::size_t end = std::min(request.path.find('/', start), request.path.size());
    if (end > start) name = request.path.substr(start, end - start);
    start = end + 1;
  }
  if (name.empty() || !files::isValidComponent(name)) co_return std::unexpected(Transfer::outsideWorkspace{});
  const std::filesystem::path folder = settings_.attachments->directory(request.session);
  const std::filesystem::path url = folder / name;
  const std::string tokenKey = device.rawValue + '\n' + request.token;
  Destination destination = AttachmentDestination{url};
  if (auto resumed = resumeByToken(tokenKey, destination, url.string())) co_return std::move(*resumed);
  expireUploads();
  const std::string key = destinationKey(url);
  if (opening_.contains(key)) co_return std::unexpected(Transfer::ioFailure{EBUSY});
  if (!supersedeUploadsTo(destination)) co_return std::unexpected(Transfer::ioFailure{EBUSY});
  opening_.insert(key);
  using Opened = std::expected<files::UploadSink, domain::TransferError>;
  auto open = [folder, name]() -> Opened {
    if (!platform::ensurePrivateDirectory(folder)) return std::unexpected(Transfer::ioFailure{-1});
    auto root = files::RootFolder::open(folder);
    if (!root) return std::unexpected(Transfer::ioFailure{-1});
    files::FileLocation target{*root, {name}};
    auto sink = files::UploadSink::open(target, files::FileLocation{*root, {stagingName(name)}}, false);
    if (!sink) return std::unexpected(TransferFailures::fromFile(sink.error(), std::nullopt));
    return std::move(*sink);
  };
  auto sink = co_await runJob(*settings_.executor, std::move(open));
  opening_.erase(key);
  if (!sink) co_return std::unexpected(std::move(sink.error()));
  auto box = std::make_shared<SinkBox>(std::move(*sink));
  const qv::Uuid transfer =
      storeUpload(Upload{box, destination, request.size, request.checksum, request.token, device, now()}, tokenKey);
  scheduleExpiry();
  co_return contracts::UploadStartDTO{transfer, 0, url.string()};
}

Async<TransferService::Expected<void>> TransferService::receiveChunk(contracts::TransferChunkDTO chunk,
                                                                    qv::Uuid transfer) {
  auto found = uploads_.find(transfer);
  if (found == uploads_.end()) co_return std::unexpected(Transfer::transferNotFound{domain::TransferID{transfer}});
  const auto required = static_cast<std::int64_t>(chunk.bytes.size());
  std::optional<domain::WorkspacePath> path;
  if (auto* workspace = std::get_if<WorkspaceDestination>(&found->second.destination)) path = workspace->path;
  auto write = [box = found->second.sink, chunk = std::move(chunk)]() -> files::FileResult<std::int64_t> {
    std::lock_guard lock(box->mutex);
    if (box->closed) return std::unexpected(files::FileAccessFailureCase::io{EBADF});
    auto written = box->sink.write(chunk.bytes.span(), chunk.offset);
    if (!written) return std::unexpected(written.error());
    box->held = box->sink.written();
    return box->sink.written();
  };
  auto written = co_await runJob(*settings_.executor, std::move(write));
  if (!written) {
    dropUpload(transfer);
    co_return std::unexpected(TransferFailures::fromFile(written.error(), path, required));
  }
  found = uploads_.find(transfer);
  if (found == uploads_.end()) co_return std::expected<void, domain::TransferError>();
  found->second.touchedAt = now();
  if (auto watcher = uploadWatchers_.find(transfer); watcher != uploadWatchers_.end())
    watcher->second.yield(contracts::TransferAckDTO{transfer, *written});
  co_return std::expected<void, domain::TransferError>();
}

TransferService::Expected<TransferService::AcknowledgementStream> TransferService::uploadAcknowledgementsOnStrand(
    qv::Uuid transfer) {
  auto found = uploads_.find(transfer);
  if (found == uploads_.end()) return std::unexpected(Transfer::transferNotFound{domain::TransferID{transfer}});
  auto [stream, continuation] = AcknowledgementStream::makeStream(concurrency::BufferingPolicy::bufferingNewest(1));
  if (auto previous = uploadWatchers_.find(transfer); previous != uploadWatchers_.end()) {
    previous->second.finish();
    uploadWatchers_.erase(previous);
  }
  continuation.yield(contracts::TransferAckDTO{transfer, found->second.sink->held.load()});
  uploadWatchers_.insert_or_assign(transfer, continuation);
  return std::move(stream);
}

Async<TransferService::Expected<contracts::FileNodeDTO>> TransferService::finishUploadOnStrand(qv::Uuid transfer) {
  auto found = uploads_.find(transfer);
  if (found == uploads_.end()) co_return std::unexpected(Transfer::transferNotFound{domain::TransferID{transfer}});
  const Upload& upload = found->second;
  using Finished = std::expected<contracts::FileNodeDTO, domain::TransferError>;
  auto finish = [box = upload.sink, size = upload.size, checksum = upload.checksum,
                 destination = upload.destination, registry = settings_.registry,
                 guardian = settings_.guardian, fallback = now()]() -> Finished {
    // The workspace may have been removed, moved or made read-only since the upload began: the file is
    // placed only where it may be written now.
    std::optional<domain::TransferError> refused;
    if (auto* workspace = std::get_if<WorkspaceDestination>(&destination)) {
      const auto& id = workspace->path.workspace;
      auto current = registry->root(id);
      if (!current || current->url != workspace->root.url) {
        refused = Transfer::workspaceUnavailable{id};
      } else if (auto allowed = guardian->resolve(domain::joinedComponents(workspace->path.components),
                                                  *current, PathGuard::Use::writing);
                 !allowed) {
        if (qv::is<domain::WorkspaceErrorCase::readOnly>(allowed.error()))
          refused = Transfer::permissionDenied{workspace->path};
        else
          refused = Transfer::outsideWorkspace{};
      }
    }
    {
      std::lock_guard lock(box->mutex);
      if (box->closed) return std::unexpected(Transfer::ioFailure{-1});
      box->closed = true;
      if (refused) {
        box->sink.discard();
        return std::unexpected(std::move(*refused));
      }
      auto placed = box->sink.finish(size, checksum.span());
      if (!placed) return std::unexpected(TransferFailures::fromPlacing(placed.error()));
    }
    contracts::FileNodeDTO node;
    node.kind = contracts::FileKindDTO::regular;
    node.modifiedAt = fallback;
    struct ::stat status {};
    if (auto* workspace = std::get_if<WorkspaceDestination>(&destination)) {
      node.pathComponents = workspace->path.components;
      node.name = workspace->path.components.empty() ? std::string() : workspace->path.components.back();
      // Read beneath the root, as every other access of the workspace.
      auto placed = workspace->location.open(O_RDONLY | O_NONBLOCK);
      if (placed && ::fstat(placed->get(), &status) == 0) {
        const auto attributes = files::FileAttributes::of(status);
        node.size = attributes.size;
        node.modifiedAt = attributes.modifiedAt;
      }
      node.accessMode = guardian->allowsWriting(workspace->path, workspace->root) ? contracts::AccessModeDTO::readWrite
                                                                                    : contracts::AccessModeDTO::readOnly;
    } else {
      const auto& url = std::get<AttachmentDestination>(destination).url;
      node.pathComponents = pathComponents(url);
      node.name = url.filename().string();
      if (::stat(url.c_str(), &status) == 0) {
        const auto attributes = files::FileAttributes::of(status);
        node.size = attributes.size;
        node.modifiedAt = attributes.modifiedAt;
      }
    }
    return node;
  };
  auto node = co_await runJob(*settings_.executor, std::move(finish));
  dropUpload(transfer);
  co_return node;
}

void TransferService::dropUpload(const qv::Uuid& transfer) {
  if (auto watcher = uploadWatchers_.find(transfer); watcher != uploadWatchers_.end()) {
    auto continuation = std::move(watcher->second);
    uploadWatchers_.erase(watcher);
    continuation.finish();
  }
  auto found = uploads_.find(transfer);
  if (found == uploads_.end()) return;
  Upload upload = std::move(found->second);
  uploads_.erase(found);
  const std::string tokenKey = upload.device.rawValue + '\n' + upload.token;
  if (auto byToken = uploadsByToken_.find(tokenKey); byToken != uploadsByToken_.end() && byToken->second == transfer)
    uploadsByToken_.erase(byToken);
  discardSink(upload.sink);
  if (staged_.erase(transfer) > 0 && settings_.stagingJournal) saveJournal();
}

void TransferService::discardSink(const std::shared_ptr<SinkBox>& box) {
  auto discard = [box] {
    if (box->closed) return;
    box->closed = true;
    box->sink.discard();
  };
  std::unique_lock lock(box->mutex, std::try_to_lock);
  if (lock.owns_lock()) {
    discard();
    return;
  }
  // A write or a finish is running: the discard follows it on the executor.
  auto later = [executor = settings_.executor, box, discard](CancelToken) -> Async<void> {
    auto job = [box, discard] {
      std::lock_guard held(box->mutex);
      discard();
    };
    (void)co_await executor->run(std::move(job));
  };
  concurrency::spawn(generalExecutor(), std::move(later));
}

void TransferService::expireUploads() {
  const qv::Timestamp limit = now() - idleTimeout;
  std::vector<qv::Uuid> idle;
  for (const auto& [id, upload] : uploads_)
    if (upload.touchedAt < limit) idle.push_back(id);
  for (const auto& id : idle) dropUpload(id);
}

void TransferService::cancelOnStrand(qv::Uuid transfer) {
  closeDownload(transfer);
  dropUpload(transfer);
}

// ---------------------------------------------------------------------------------------------------
// The staging journal.

void TransferService::stage(const qv::Uuid& transfer, const domain::WorkspacePath& path) {
  if (!settings_.stagingJournal) return;
  staged_.insert_or_assign(transfer,
                           UploadStagingJournal::Entry{path.workspace.rawValue, domain::joinedComponents(path.components)});
  saveJournal();
}

void TransferService::saveJournal(std::vector<UploadStagingJournal::Entry> leading) {
  if (!settings_.stagingJournal) return;
  for (const auto& [id, entry] : staged_) leading.push_back(entry);
  settings_.stagingJournal->save(leading);
}

Async<void> TransferService::recoverStagingOnStrand() {
  if (!settings_.stagingJournal) co_return;
  auto entries = settings_.stagingJournal->load();
  if (entries.empty()) {
    saveJournal();
    co_return;
  }
  auto recover = [registry = settings_.registry, guardian = settings_.guardian,
                  entries = std::move(entries)]() -> std::vector<UploadStagingJournal::Entry> {
    std::vector<UploadStagingJournal::Entry> kept;
    for (const auto& entry : entries) {
      const domain::WorkspaceID id{entry.workspace};
      auto root = registry->root(id);
      if (!root) {
        const auto* failure = std::get_if<domain::WorkspaceError>(&root.error());
        // A folder that is only away (an unmounted volume) is tried again at the next start.
        if (failure && qv::is<domain::WorkspaceErrorCase::rootUnavailable>(*failure)) kept.push_back(entry);
        continue;
      }
      auto path = guardian->resolve(entry.path, *root, false);
      if (!path || path->isRoot()) continue;
      auto folder = files::RootFolder::open(root->url);
      if (!folder) continue;
      files::FileLocation destination{*folder, path->components};
      auto parent = destination.openParent();
      if (!parent) continue;
      (void)posix::unlinkAt(parent->folder.get(), stagingName(parent->name));
    }
    return kept;
  };
  auto kept = co_await runJob(*settings_.executor, std::move(recover));
  saveJournal(std::move(kept));
}

}  // namespace qv::agent
