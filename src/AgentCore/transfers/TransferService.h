// The transfer service: whole files moved between a workspace (or a session's attachments) and a
// device in chunks. Downloads are described, offered under a random identifier and read on demand,
// paced by the device's window and acknowledgements; uploads are staged beside their destination,
// resumable by the device's token, checked by size and SHA-256 and put in place; one entry of an
// archive can be extracted and downloaded like a file. It also serves the transfer message types.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "AgentCore/AgentService.h"
#include "AgentCore/journal/AccessReferences.h"
#include "AgentCore/transfers/UploadStagingJournal.h"
#include "AgentCore/workspaces/SessionAttachments.h"
#include "AgentCore/workspaces/PathGuard.h"
#include "Concurrency/Actor.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "Concurrency/TaskHandle.h"
#include "FileService/RootFolder.h"
#include "FileService/Transfers.h"
#include "TransportKit/DeliveryWindow.h"
#include "contracts/TransferServicePort.h"
#include "core/Time.h"
#include "platform/datafolder/DataFolder.h"

namespace qv::agent {

class WorkspaceRegistry;

class TransferService final : public AgentService,
                              public contracts::TransferServicePort,
                              public concurrency::Actor,
                              public std::enable_shared_from_this<TransferService> {
 public:
  using Now = std::function<qv::Timestamp()>;
  using MonotonicNow = std::function<std::chrono::nanoseconds()>;

  static constexpr std::chrono::seconds idleTimeout{300};
  static constexpr std::size_t maximumDownloads = 32;
  static constexpr std::int64_t unpacedChunkSize = 262144;
  static constexpr std::int64_t entrySizeLimit = 2147483648;
  static constexpr std::string_view archiveEntriesFolderName = "QuorvantelArchiveEntries";
  static constexpr std::string_view cacheFolderName = "cache";

  struct Settings {
    std::shared_ptr<WorkspaceRegistry> registry;
    std::shared_ptr<const PathGuard> guardian;
    // Every file job of the service; the agent gives it one of its own with two slots.
    std::shared_ptr<concurrency::BlockingIOExecutor> executor;
    // Names the folders attachment uploads go to; without it attachment uploads are refused.
    std::shared_ptr<const SessionAttachments> attachments;
    // Without it nothing is journaled.
    std::optional<UploadStagingJournal> stagingJournal;
    // Private (0700) folder extracted archive entries are written to; made on demand.
    std::filesystem::path archiveEntries;
    std::chrono::steady_clock::duration expiryCheck = idleTimeout;
    // Whether a device's window paces downloads; acknowledgement messages are served only then.
    bool acceptsWindow = true;
    Now now;
    MonotonicNow monotonicNow;
  };

  static std::shared_ptr<TransferService> make(const concurrency::Executor& executor, Settings settings);
  TransferService(concurrency::Badge<TransferService>, const concurrency::Executor& executor, Settings settings);
  ~TransferService() override;

  // The folder for extracted entries: in the data folder's cache.
  static std::filesystem::path archiveEntriesFolder(const std::filesystem::path& dataFolder);

  // As a request service.
  wire::ServiceDomain domain() const override { return wire::ServiceDomain::transfer; }
  domain::CapabilitySet requiredCapability(wire::MessageType) const override { return domain::CapabilitySet::files; }
  concurrency::Async<ServiceOutcome> handle(ServiceRequest request) override;
  std::optional<AccessSubject> accessSubject(const ServiceRequest& request) const override;
  std::optional<AccessSubject> accessSubject(const ServiceRequest& request, const ServiceOutcome& outcome) const override;

  // As the transfer back end.
  Result<contracts::UploadStartDTO> beginUpload(domain::DeviceID device, contracts::BeginUploadRequest request) override;
  Result<void> writeChunk(contracts::TransferChunkDTO chunk, qv::Uuid transfer) override;
  Result<contracts::FileNodeDTO> finishUpload(qv::Uuid transfer) override;
  Result<contracts::DownloadStartDTO> beginDownload(contracts::BeginDownloadRequest request) override;
  Result<ChunkStream> chunks(contracts::TransferChunksRequest request) override;
  concurrency::Async<void> acknowledge(contracts::TransferAckDTO acknowledgement) override;
  Result<AcknowledgementStream> uploadAcknowledgements(qv::Uuid transfer) override;
  concurrency::Async<void> cancel(qv::Uuid transfer) override;

  // Offers a file the service then owns: it is deleted when its download closes, and at once when it
  // cannot be described. For files other components made for a device (database exports).
  Result<contracts::DownloadStartDTO> offerDownload(std::filesystem::path file);
  // Removes the staging files that uploads open at a crash left behind. Run once, before registering.
  concurrency::Async<void> recoverStaging();

  concurrency::Async<std::int64_t> openDownloadCount();
  concurrency::Async<std::int64_t> openUploadCount();
  // One expiry sweep now, as the expiry task does every period.
  concurrency::Async<void> sweepNow();

 private:
  struct Download {
    files::FileLocation file;
    files::DownloadDescription description;
    // Shared with a read in flight, which keeps it open until it returns.
    std::shared_ptr<files::ChunkReader> reader;
    qv::Timestamp touchedAt{};
    std::optional<transport::DeliveryWindow> pacing;
    std::int64_t generation = 0;
    bool ownsFile = false;
    // The device that began it; none for a file offered by the agent itself.
    std::optional<domain::DeviceID> device;
  };

  // The sink with its own lock: a write or finishing job and a drop may meet. The actor never waits
  // for the lock: it reads the byte count from `held` and leaves a busy sink's discard to a job.
  struct SinkBox {
    explicit SinkBox(files::UploadSink sink) : sink(std::move(sink)) {}
    std::mutex mutex;
    files::UploadSink sink;
    bool closed = false;
    std::atomic<std::int64_t> held{0};
  };

  struct WorkspaceDestination {
    domain::WorkspacePath path;
    PathGuard::Root root;
    files::FileLocation location;
  };
  struct AttachmentDestination {
    std::filesystem::path url;
  };
  using Destination = std::variant<WorkspaceDestination, AttachmentDestination>;

  struct Upload {
    std::shared_ptr<SinkBox> sink;
    Destination destination;
    std::int64_t size = 0;
    qv::Bytes checksum;
    std::string token;
    domain::DeviceID device;
    qv::Timestamp touchedAt{};
  };

  // One waiting producer per parked entry; `pending` is the one ring kept while nobody waits.
  struct Bell {
    bool pending = false;
    std::map<std::uint64_t, concurrency::Waiter<void>> waiters;
  };

  struct ResolvedPlace {
    PathGuard::Root root;
    domain::WorkspacePath path;
    files::FileLocation location;
  };

  struct OpenedChunks {
    qv::Uuid transfer;
    std::int64_t generation = 0;
    std::int64_t budget = 0;
  };

  using ChunkResult = std::expected<std::optional<contracts::TransferChunkDTO>, domain::TransferError>;
  template <class T>
  using Expected = std::expected<T, domain::TransferError>;

  // Downloads.
  concurrency::Async<Expected<contracts::DownloadStartDTO>> beginDownloadOnStrand(
      contracts::BeginDownloadRequest request, std::optional<domain::DeviceID> device);
  // Whether the transfer exists and another device began it: to that device it does not exist.
  bool belongsToAnother(qv::Uuid transfer, domain::DeviceID device);
  concurrency::Async<bool> isForeign(qv::Uuid transfer, domain::DeviceID device);
  concurrency::Async<Expected<ResolvedPlace>> resolvePlace(qv::Uuid workspace, std::string path, bool forWriting);
  contracts::DownloadStartDTO admitDownload(files::FileLocation file, files::DownloadDescription description,
                                            bool ownsFile,
                                            std::optional<domain::DeviceID> device = std::nullopt);
  concurrency::Async<Expected<OpenedChunks>> openChunks(contracts::TransferChunksRequest request);
  using Emit = std::function<concurrency::Async<bool>(contracts::TransferChunkDTO, concurrency::CancelToken)>;
  using Finish = std::function<void(std::optional<domain::TransferError>)>;
  // Reads one chunk per step for the stream of one generation and hands each to `emit`.
  concurrency::TaskHandle startProducer(OpenedChunks opened, Emit emit, Finish finish);
  concurrency::Async<ChunkResult> nextChunk(qv::Uuid transfer, std::int64_t generation, concurrency::CancelToken token);
  concurrency::Async<void> awaitAcknowledgement(qv::Uuid transfer, concurrency::CancelToken token);
  void releaseWaiter(qv::Uuid transfer, std::uint64_t waiter);
  void ringAckBell(const qv::Uuid& transfer);
  void acknowledgeOnStrand(contracts::TransferAckDTO acknowledgement);
  void closeDownload(const qv::Uuid& transfer);
  void expireDownloads();
  void evictOldestDownload();
  void scheduleExpiry();
  bool sweep();

  // Archive entries and owned files.
  concurrency::Async<Expected<contracts::DownloadStartDTO>> beginEntryDownload(
      std::vector<std::string> entry, files::FileLocation archive, domain::WorkspacePath archivePath,
      std::optional<domain::DeviceID> device);
  concurrency::Async<Expected<contracts::DownloadStartDTO>> offerOwned(
      files::FileLocation file, std::optional<domain::DeviceID> device);
  concurrency::Async<Expected<contracts::DownloadStartDTO>> offerDownloadOnStrand(std::filesystem::path file);

  // Uploads.
  concurrency::Async<Expected<contracts::UploadStartDTO>> beginUploadOnStrand(domain::DeviceID device,
                                                                             contracts::BeginUploadRequest request);
  concurrency::Async<Expected<contracts::UploadStartDTO>> beginAttachmentUpload(domain::DeviceID device,
                                                                               contracts::BeginUploadRequest request);
  std::optional<Expected<contracts::UploadStartDTO>> resumeByToken(const std::string& tokenKey,
                                                                   const Destination& destination,
                                                                   std::optional<std::string> destinationPath);
  static bool sameDestination(const Destination& a, const Destination& b);
  // False when an older upload of the destination is busy and cannot be dropped now.
  bool supersedeUploadsTo(const Destination& destination);
  qv::Uuid storeUpload(Upload upload, const std::string& tokenKey);
  concurrency::Async<Expected<void>> receiveChunk(contracts::TransferChunkDTO chunk, qv::Uuid transfer);
  Expected<AcknowledgementStream> uploadAcknowledgementsOnStrand(qv::Uuid transfer);
  concurrency::Async<Expected<contracts::FileNodeDTO>> finishUploadOnStrand(qv::Uuid transfer);
  void dropUpload(const qv::Uuid& transfer);
  void discardSink(const std::shared_ptr<SinkBox>& box);
  void expireUploads();
  void stage(const qv::Uuid& transfer, const domain::WorkspacePath& path);
  void saveJournal(std::vector<UploadStagingJournal::Entry> leading = {});
  concurrency::Async<void> recoverStagingOnStrand();
  void cancelOnStrand(qv::Uuid transfer);

  // Request handling.
  concurrency::Async<ServiceOutcome> answerBeginUpload(ServiceRequest request);
  concurrency::Async<ServiceOutcome> answerBeginDownload(ServiceRequest request);
  concurrency::Async<ServiceOutcome> answerUploadChunk(ServiceRequest request);
  concurrency::Async<ServiceOutcome> answerChunkRequest(ServiceRequest request);
  concurrency::Async<ServiceOutcome> answerFinishTransfer(ServiceRequest request);
  concurrency::Async<ServiceOutcome> answerCancel(ServiceRequest request);
  concurrency::Async<ServiceOutcome> answerAcknowledgement(ServiceRequest request);
  concurrency::Async<ServiceOutcome> answerUploadAcknowledgements(ServiceRequest request);

  qv::Timestamp now() const { return settings_.now(); }

  Settings settings_;
  mutable AccessReferences accessReferences_{AccessReferences::serviceCapacity};
  files::DownloadSource source_;
  std::unordered_map<qv::Uuid, Download> transfers_;
  std::unordered_map<qv::Uuid, Upload> uploads_;
  // By device and token together, so a token never reaches another device's upload.
  std::unordered_map<std::string, qv::Uuid> uploadsByToken_;
  std::unordered_map<qv::Uuid, UploadStagingJournal::Entry> staged_;
  // Destinations whose staging file is being made; a second begin for one waits for nothing and fails.
  std::unordered_set<std::string> opening_;
  std::optional<concurrency::TaskHandle> expiry_;
  std::unordered_map<qv::Uuid, Bell> ackBells_;
  std::uint64_t nextWaiter_ = 0;
  std::unordered_map<qv::Uuid, AcknowledgementStream::Continuation> uploadWatchers_;
};

}  // namespace qv::agent
