// The transfer service on a real workspace folder: downloads and their pacing, uploads and their
// tokens, the staging journal, archive entries and the transfer messages' answers.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <fstream>
#include <iterator>

#include "AgentCore/FileTestSupport.h"
#include "AgentCore/transfers/TransferFailures.h"
#include "AgentCore/transfers/TransferService.h"
#include "AgentCore/workspaces/FolderBookmarks.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "FileService/ArchiveBuilder.h"
#include "FileService/FileReader.h"
#include "SecurityKit/Crypto.h"
#include "WireProtocol/WireCodec.h"
#include "contracts/UploadEnvelope.h"
#include "support/Harness.h"
#include "support/TemporaryFolder.h"

namespace qv::agent {
namespace {

namespace Transfer = domain::TransferErrorCase;
using concurrency::testing::runToEnd;
using contracts::TransferChunkDTO;
using wire::MessageType;

void write(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

qv::Bytes digestOf(const std::string& text) { return security::crypto::sha256(security::crypto::viewOf(text)); }

std::string letterPattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t index = 0; index < size; ++index) text[index] = static_cast<char>('a' + (index * 7) % 26);
  return text;
}

class TransferServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = folder_.path() / "work";
    std::filesystem::create_directories(root_);
    outside_ = folder_.path() / "outside";
    std::filesystem::create_directories(outside_);
    registry_ = std::make_shared<WorkspaceRegistry>(std::make_shared<files::InMemoryWorkspaceStorage>(),
                                                    std::make_shared<FolderBookmarks>(),
                                                    std::make_shared<files::SystemFileSystem>());
    auto policy = domain::AccessPolicy::build(domain::AccessMode::readWrite,
                                              {*domain::AccessRule::fromPath("locked", domain::AccessMode::readOnly)});
    workspace_ = registry_->add(root_, "Work", policy)->id;
    service_ = make();
  }

  std::shared_ptr<TransferService> make(bool acceptsWindow = true, bool journal = true,
                                        std::chrono::steady_clock::duration expiryCheck = TransferService::idleTimeout) {
    TransferService::Settings settings;
    settings.registry = registry_;
    settings.guardian = std::make_shared<PathGuard>(std::make_shared<files::SystemFileSystem>());
    settings.executor = concurrency::BlockingIOExecutor::make(context_.get_executor(), "test.transfers", 2);
    if (journal) settings.stagingJournal = UploadStagingJournal(journalFile());
    settings.archiveEntries = folder_.path() / "entries";
    settings.acceptsWindow = acceptsWindow;
    settings.expiryCheck = expiryCheck;
    settings.now = [this] { return clock_.now(); };
    return TransferService::make(context_.get_executor(), std::move(settings));
  }

  std::filesystem::path journalFile() const { return folder_.path() / "data" / "upload-staging.json"; }

  template <class T>
  T run(concurrency::Async<T> operation) {
    return runToEnd(context_, std::move(operation));
  }

  contracts::BeginDownloadRequest download(std::string path) {
    return {workspace_.rawValue, std::move(path), std::nullopt, std::nullopt};
  }

  contracts::BeginUploadRequest upload(std::string path, const std::string& data, std::string token = "token") {
    return {workspace_.rawValue, std::move(path), static_cast<std::int64_t>(data.size()), digestOf(data),
            std::move(token), std::nullopt, std::nullopt};
  }

  // Every chunk of the stream, or its failure.
  std::expected<std::vector<TransferChunkDTO>, domain::TransferError> drain(TransferService::ChunkStream stream) {
    std::vector<TransferChunkDTO> chunks;
    for (;;) {
      auto next = run(stream.next());
      if (!next) return std::unexpected(next.error());
      if (!*next) return chunks;
      chunks.push_back(std::move(**next));
    }
  }

  std::string joined(const std::vector<TransferChunkDTO>& chunks) {
    std::string text;
    for (const auto& chunk : chunks) text.append(chunk.bytes.data.begin(), chunk.bytes.data.end());
    return text;
  }

  std::vector<std::string> entriesLeft() {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& item : std::filesystem::directory_iterator(folder_.path() / "entries", ignored))
      names.push_back(item.path().filename().string());
    return names;
  }

  ServiceOutcome handle(MessageType type, qv::Bytes payload, bool binary = false,
                        std::shared_ptr<TransferService> service = nullptr, std::string device = "device-a") {
    ServiceRequest request;
    request.messageType = type;
    request.payload = std::move(payload);
    request.isBinary = binary;
    request.session.device = domain::DeviceID{std::move(device)};
    return run((service ? service : service_)->handle(std::move(request)));
  }
  template <class T>
  ServiceOutcome handleJson(MessageType type, const T& value, std::shared_ptr<TransferService> service = nullptr) {
    return handle(type, *wire::WireCodec().encode(value), false, std::move(service));
  }
  template <class T>
  ServiceOutcome handleAs(std::string device, MessageType type, const T& value) {
    return handle(type, *wire::WireCodec().encode(value), false, nullptr, std::move(device));
  }
  template <class T>
  T decodedResponse(const ServiceOutcome& outcome) {
    const auto* response = std::get_if<ServiceOutcomeCase::response>(&outcome);
    if (!response) {
      ADD_FAILURE() << "no response";
      return T{};
    }
    return *wire::WireCodec().decode<T>(response->payload.span());
  }

  asio::io_context context_;
  qv::test::TemporaryFolder folder_;
  std::filesystem::path root_;
  std::filesystem::path outside_;
  qv::ManualClock clock_;
  std::shared_ptr<WorkspaceRegistry> registry_;
  domain::WorkspaceID workspace_;
  std::shared_ptr<TransferService> service_;
  const domain::DeviceID device_{"device-a"};
};

// ---- downloads ----------------------------------------------------------------------------------

TEST_F(TransferServiceTest, ADownloadIsDescribedThenDeliveredInCountedChunksAndClosesAtItsEnd) {
  const std::string data = letterPattern(600'000);
  write(root_ / "big.bin", data);
  auto start = run(service_->beginDownload(download("big.bin")));
  ASSERT_TRUE(start);
  EXPECT_EQ(start->size, 600'000);
  EXPECT_EQ(start->checksum, digestOf(data));
  EXPECT_EQ(start->revision.size, 600'000);

  // count 0 yields exactly one chunk; a negative offset reads from 0.
  auto one = drain(*run(service_->chunks({start->transfer, -5, 0, std::nullopt})));
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].offset, 0);
  EXPECT_EQ((*one)[0].bytes.size(), 262'144u);

  // The chunk that reaches the size is still delivered; the download is then gone.
  auto rest = drain(*run(service_->chunks({start->transfer, 262'144, 3, std::nullopt})));
  ASSERT_TRUE(rest);
  ASSERT_EQ(rest->size(), 2u);
  EXPECT_EQ(data.substr(262'144), joined(*rest));
  EXPECT_EQ(run(service_->openDownloadCount()), 0);
  auto after = run(service_->chunks({start->transfer, 0, 1, std::nullopt}));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), domain::TransferError(Transfer::transferNotFound{domain::TransferID{start->transfer}}));
  EXPECT_TRUE(std::filesystem::exists(root_ / "big.bin"));
}

TEST_F(TransferServiceTest, DownloadsThatCannotBeginFailWithTheirCase) {
  std::filesystem::create_directories(root_ / "folder");
  write(outside_ / "secret.txt", "secret");
  std::filesystem::create_symlink(outside_ / "secret.txt", root_ / "escape.txt");
  std::filesystem::create_symlink(outside_, root_ / "escapeFolder");
  const domain::WorkspacePath folderPath{workspace_, {"folder"}};
  struct Case {
    contracts::BeginDownloadRequest request;
    domain::TransferError expected;
  };
  const qv::Uuid unknown = qv::Uuid::random();
  const std::vector<Case> cases{
      {{unknown, "a.txt", std::nullopt, std::nullopt}, Transfer::workspaceUnavailable{domain::WorkspaceID{unknown}}},
      {download("../outside/secret.txt"), Transfer::outsideWorkspace{}},
      {download("escape.txt"), Transfer::outsideWorkspace{}},
      {download("escapeFolder/secret.txt"), Transfer::outsideWorkspace{}},
      {download("folder"), Transfer::notFound{folderPath}},
      {download("missing.txt"), Transfer::notFound{domain::WorkspacePath{workspace_, {"missing.txt"}}}},
  };
  for (const auto& item : cases) {
    auto start = run(service_->beginDownload(item.request));
    ASSERT_FALSE(start) << item.request.path;
    EXPECT_EQ(start.error(), item.expected) << item.request.path;
  }
  EXPECT_EQ(run(service_->openDownloadCount()), 0);
}

TEST_F(TransferServiceTest, APacedDownloadWaitsForAcknowledgementsOnceItsWindowIsFull) {
  write(root_ / "paced.bin", letterPattern(20'000));
  auto start = *run(service_->beginDownload(download("paced.bin")));
  // A 4096-byte window sends 512-byte chunks; nothing in flight always lets the first one go.
  auto stream = std::make_shared<TransferService::ChunkStream>(*run(service_->chunks({start.transfer, 0, 1, 4096})));
  std::vector<TransferChunkDTO> received;
  auto settle = [this](const auto& pending, int spins) {
    context_.restart();
    for (int spin = 0; spin < spins && !pending->done(); ++spin) context_.run_one_for(std::chrono::milliseconds(5));
  };
  auto waiting = concurrency::testing::start(context_, stream->next());
  for (settle(waiting, 200); waiting->done(); settle(waiting, 200)) {
    auto value = waiting->take();
    ASSERT_TRUE(value && *value);
    received.push_back(std::move(**value));
    waiting = concurrency::testing::start(context_, stream->next());
  }
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received[0].bytes.size(), 512u);
  // More than one chunk but far fewer than the file: the window held the rest back.
  EXPECT_LT(received.size(), 20u);
  const std::int64_t sent = received.back().offset + static_cast<std::int64_t>(received.back().bytes.size());

  // An acknowledgement of no chunk end changes nothing; the last chunk's end releases the producer.
  run(service_->acknowledge({start.transfer, 7}));
  settle(waiting, 20);
  EXPECT_FALSE(waiting->done());
  run(service_->acknowledge({start.transfer, sent}));
  context_.restart();
  while (!waiting->done()) context_.run_one();
  auto released = waiting->take();
  ASSERT_TRUE(released && *released);
  EXPECT_EQ((*released)->offset, sent);

  // A newer chunk request ends the older stream at its next step and reads from its own offset.
  auto newer = run(service_->chunks({start.transfer, 100, 1, std::nullopt}));
  ASSERT_TRUE(newer);
  // The older stream ends: at most the chunk already handed over and the one read while the newer
  // request opened its reader are still delivered.
  auto leftovers = drain(std::move(*stream));
  ASSERT_TRUE(leftovers);
  EXPECT_LE(leftovers->size(), 2u);
  auto fresh = drain(std::move(*newer));
  ASSERT_TRUE(fresh);
  ASSERT_EQ(fresh->size(), 1u);
  EXPECT_EQ((*fresh)[0].offset, 100);
}

TEST_F(TransferServiceTest, WithoutWindowsAWindowedRequestIsServedUnpacedByItsCount) {
  auto service = make(false);
  write(root_ / "file.bin", letterPattern(1'000'000));
  auto start = *run(service->beginDownload(download("file.bin")));
  auto chunks = drain(*run(service->chunks({start.transfer, 0, 2, 4096})));
  ASSERT_TRUE(chunks);
  ASSERT_EQ(chunks->size(), 2u);
  EXPECT_EQ((*chunks)[0].bytes.size(), 262'144u);
}

TEST_F(TransferServiceTest, TheThirtyThirdDownloadEvictsTheLeastRecentlyTouchedAndIdleOnesExpire) {
  write(root_ / "a.txt", "a");
  auto first = *run(service_->beginDownload(download("a.txt")));
  for (int index = 1; index < 32; ++index) {
    clock_.advance(std::chrono::seconds(1));
    ASSERT_TRUE(run(service_->beginDownload(download("a.txt"))));
  }
  EXPECT_EQ(run(service_->openDownloadCount()), 32);
  clock_.advance(std::chrono::seconds(1));
  ASSERT_TRUE(run(service_->beginDownload(download("a.txt"))));
  EXPECT_EQ(run(service_->openDownloadCount()), 32);
  EXPECT_FALSE(run(service_->chunks({first.transfer, 0, 1, std::nullopt})));

  clock_.advance(std::chrono::seconds(301));
  run(service_->sweepNow());
  EXPECT_EQ(run(service_->openDownloadCount()), 0);
  EXPECT_TRUE(std::filesystem::exists(root_ / "a.txt"));
}

TEST_F(TransferServiceTest, TheExpiryTaskSweepsOnItsOwnAndStopsWhenNothingIsOpen) {
  auto service = make(true, true, std::chrono::milliseconds(10));
  write(root_ / "a.txt", "a");
  ASSERT_TRUE(run(service->beginDownload(download("a.txt"))));
  ASSERT_TRUE(run(service->beginUpload(device_, upload("b.txt", "b"))));
  context_.restart();
  context_.run_for(std::chrono::milliseconds(50));
  EXPECT_EQ(run(service->openDownloadCount()), 1) << "touched just now";
  clock_.advance(std::chrono::seconds(301));
  context_.restart();
  for (int spin = 0; spin < 100 && run(service->openDownloadCount()) + run(service->openUploadCount()) > 0; ++spin)
    context_.run_for(std::chrono::milliseconds(10));
  EXPECT_EQ(run(service->openDownloadCount()), 0);
  EXPECT_EQ(run(service->openUploadCount()), 0);
  EXPECT_FALSE(std::filesystem::exists(root_ / ".b.txt.part"));
  // With nothing open the task has ended: the context runs out of work.
  context_.restart();
  context_.run_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(context_.stopped());
}

// ---- archive entries ----------------------------------------------------------------------------

TEST_F(TransferServiceTest, AnArchiveEntryIsExtractedOfferedAndDeletedWhenItsDownloadCloses) {
  using namespace files::test;
  writeArchive(root_ / "pack.zip", ArchiveKind::zip,
               {folder("docs/"), file("docs/readme.txt", "inside the archive"), file("other.txt", "x")});
  const auto archiveTime = std::filesystem::file_time_type::clock::now() - std::chrono::hours(5);
  std::filesystem::last_write_time(root_ / "pack.zip", archiveTime);
  auto entry = download("pack.zip");
  entry.entry = std::vector<std::string>{"docs", "readme.txt"};

  auto first = run(service_->beginDownload(entry));
  auto second = run(service_->beginDownload(entry));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->transfer, second->transfer);
  EXPECT_EQ(first->size, 18);
  EXPECT_EQ(first->checksum, digestOf("inside the archive"));
  struct ::stat status {};
  ASSERT_EQ(::stat((root_ / "pack.zip").c_str(), &status), 0);
  EXPECT_EQ(first->revision.modifiedAt, files::FileAttributes::of(status).revision().modifiedAt);
  EXPECT_EQ(entriesLeft().size(), 2u);

  // Cancelling one deletes only its file; the other's last chunk deletes the other.
  run(service_->cancel(second->transfer));
  EXPECT_EQ(entriesLeft().size(), 1u);
  auto chunks = drain(*run(service_->chunks({first->transfer, 0, 4, std::nullopt})));
  ASSERT_TRUE(chunks);
  EXPECT_EQ(joined(*chunks), "inside the archive");
  EXPECT_TRUE(entriesLeft().empty());
  EXPECT_EQ(std::filesystem::status(folder_.path() / "entries").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

// Entries can be gigabytes: they go to the data folder's cache on the disk, never to the runtime folder
// (kept in memory) nor the shared /tmp.
TEST_F(TransferServiceTest, ExtractedEntriesGoToTheDataFoldersCache) {
  const auto data = folder_.path() / "data";
  EXPECT_EQ(TransferService::archiveEntriesFolder(data), data / "cache" / "QuorvantelArchiveEntries");
}

TEST_F(TransferServiceTest, ArchiveEntriesThatCannotBeOfferedLeaveNoFile) {
  using namespace files::test;
  writeArchive(root_ / "pack.zip", ArchiveKind::zip, {folder("docs/"), file("docs/readme.txt", "text")});
  writeArchive(root_ / "locked.zip", ArchiveKind::encryptedZip, {file("secret.txt", "secret")});
  writeTarDeclaring(root_ / "huge.tar", "huge.bin", 3LL * 1024 * 1024 * 1024, "abc");
  write(root_ / "plain.txt", "not an archive at all, just some text that is long enough");
  const domain::WorkspacePath pack{workspace_, {"pack.zip"}};
  struct Case {
    std::string archive;
    std::vector<std::string> entry;
    domain::TransferError expected;
  };
  const std::vector<Case> cases{
      {"pack.zip", {"docs"}, Transfer::notFound{pack}},
      {"pack.zip", {"nothing.txt"}, Transfer::notFound{pack}},
      {"locked.zip", {"secret.txt"}, Transfer::archiveEncrypted{}},
      {"huge.tar", {"huge.bin"}, Transfer::tooLarge{2147483648}},
      {"plain.txt", {"a"}, Transfer::notAnArchive{}},
  };
  for (const auto& item : cases) {
    auto request = download(item.archive);
    request.entry = item.entry;
    auto start = run(service_->beginDownload(request));
    ASSERT_FALSE(start) << item.archive;
    EXPECT_EQ(start.error(), item.expected) << item.archive;
  }
  EXPECT_TRUE(entriesLeft().empty());
  EXPECT_EQ(run(service_->openDownloadCount()), 0);
}

TEST_F(TransferServiceTest, AnIdleEntryDownloadExpiresWithItsFile) {
  using namespace files::test;
  writeArchive(root_ / "pack.tar", ArchiveKind::tar, {file("a.txt", "abc")});
  auto request = download("pack.tar");
  request.entry = std::vector<std::string>{"a.txt"};
  ASSERT_TRUE(run(service_->beginDownload(request)));
  EXPECT_EQ(entriesLeft().size(), 1u);
  clock_.advance(std::chrono::seconds(301));
  run(service_->sweepNow());
  EXPECT_TRUE(entriesLeft().empty());
}

// ---- uploads ------------------------------------------------------------------------------------

TEST_F(TransferServiceTest, AnUploadResumesByTokenAndIsPlacedOnceSizeAndDigestMatch) {
  const std::string data = letterPattern(100'000);
  write(root_ / "target.bin", "old contents");
  auto start = run(service_->beginUpload(device_, upload("target.bin", data)));
  ASSERT_TRUE(start);
  EXPECT_EQ(start->confirmedOffset, 0);
  EXPECT_FALSE(start->destinationPath);
  ASSERT_TRUE(run(service_->writeChunk({0, qv::Bytes::fromText(data.substr(0, 60'000))}, start->transfer)));

  // The same token resumes whatever else the request says; a chunk repeating held bytes adds its tail.
  auto resumed = run(service_->beginUpload(device_, upload("target.bin", "other", "token")));
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->transfer, start->transfer);
  EXPECT_EQ(resumed->confirmedOffset, 60'000);
  ASSERT_TRUE(run(service_->writeChunk({50'000, qv::Bytes::fromText(data.substr(50'000))}, start->transfer)));
  EXPECT_TRUE(std::filesystem::exists(root_ / ".target.bin.part"));

  auto node = run(service_->finishUpload(start->transfer));
  ASSERT_TRUE(node);
  EXPECT_EQ(node->pathComponents, std::vector<std::string>{"target.bin"});
  EXPECT_EQ(node->name, "target.bin");
  EXPECT_EQ(node->size, 100'000);
  EXPECT_EQ(node->accessMode, contracts::AccessModeDTO::readWrite);
  EXPECT_EQ(contents(root_ / "target.bin"), data);
  EXPECT_FALSE(std::filesystem::exists(root_ / ".target.bin.part"));
  EXPECT_EQ(run(service_->openUploadCount()), 0);

  // After the upload ended the token starts a new one at 0.
  auto again = run(service_->beginUpload(device_, upload("target.bin", data)));
  ASSERT_TRUE(again);
  EXPECT_NE(again->transfer, start->transfer);
}

TEST_F(TransferServiceTest, ATokenReachesOnlyItsOwnDevicesUploadOfItsOwnFile) {
  const std::string data = "abcdef";
  auto start = *run(service_->beginUpload(device_, upload("one.txt", data, "shared")));
  ASSERT_TRUE(run(service_->writeChunk({0, qv::Bytes::fromText("abc")}, start.transfer)));

  // Another destination with the same token is refused and nothing is staged there.
  auto elsewhere = run(service_->beginUpload(device_, upload("two.txt", data, "shared")));
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(),
            domain::TransferError(Transfer::permissionDenied{domain::WorkspacePath{workspace_, {"two.txt"}}}));
  EXPECT_FALSE(std::filesystem::exists(root_ / ".two.txt.part"));

  // Another device with the same token gets an upload of its own, which replaces the staging file.
  auto other = run(service_->beginUpload(domain::DeviceID{"device-b"}, upload("one.txt", data, "shared")));
  ASSERT_TRUE(other);
  EXPECT_NE(other->transfer, start.transfer);
  EXPECT_EQ(other->confirmedOffset, 0);
  EXPECT_FALSE(run(service_->writeChunk({3, qv::Bytes::fromText("def")}, start.transfer)));
}

TEST_F(TransferServiceTest, UploadsThatFailLeaveNeitherStagingFileNorDestination) {
  const std::string data = "0123456789";
  // A chunk beyond the bytes held fails with 22 and drops the upload.
  auto gap = *run(service_->beginUpload(device_, upload("gap.txt", data, "gap")));
  auto beyond = run(service_->writeChunk({5, qv::Bytes::fromText("56789")}, gap.transfer));
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), domain::TransferError(Transfer::ioFailure{22}));
  EXPECT_FALSE(run(service_->finishUpload(gap.transfer)));

  // One byte short, and the right size with another digest.
  auto shortUpload = *run(service_->beginUpload(device_, upload("short.txt", data, "short")));
  ASSERT_TRUE(run(service_->writeChunk({0, qv::Bytes::fromText(data.substr(1))}, shortUpload.transfer)));
  auto shortFinish = run(service_->finishUpload(shortUpload.transfer));
  ASSERT_FALSE(shortFinish);
  EXPECT_EQ(shortFinish.error(), domain::TransferError(Transfer::sizeMismatch{10, 9}));

  // Bytes past the announced size are taken; the size check at the end refuses them.
  auto longUpload = *run(service_->beginUpload(device_, upload("long.txt", data, "long")));
  ASSERT_TRUE(run(service_->writeChunk({0, qv::Bytes::fromText(data + "extra")}, longUpload.transfer)));
  auto longFinish = run(service_->finishUpload(longUpload.transfer));
  ASSERT_FALSE(longFinish);
  EXPECT_EQ(longFinish.error(), domain::TransferError(Transfer::sizeMismatch{10, 15}));

  auto wrong = *run(service_->beginUpload(device_, upload("wrong.txt", data, "wrong")));
  ASSERT_TRUE(run(service_->writeChunk({0, qv::Bytes::fromText("9876543210")}, wrong.transfer)));
  auto wrongFinish = run(service_->finishUpload(wrong.transfer));
  ASSERT_FALSE(wrongFinish);
  EXPECT_EQ(wrongFinish.error(), domain::TransferError(Transfer::checksumMismatch{}));

  for (const auto& item : std::filesystem::directory_iterator(root_)) ADD_FAILURE() << item.path();
  EXPECT_EQ(run(service_->openUploadCount()), 0);
}

TEST_F(TransferServiceTest, UploadsThatCannotBeginFailWithTheirCase) {
  std::filesystem::create_directories(root_ / "locked");
  std::filesystem::create_symlink(outside_, root_ / "escape");
  struct Case {
    std::string path;
    domain::TransferError expected;
  };
  const std::vector<Case> cases{
      {"locked/file.txt", Transfer::permissionDenied{domain::WorkspacePath::root(workspace_)}},
      {"missing/file.txt", Transfer::notFound{domain::WorkspacePath{workspace_, {"missing", "file.txt"}}}},
      {"../outside/file.txt", Transfer::outsideWorkspace{}},
      {"escape/file.txt", Transfer::outsideWorkspace{}},
  };
  for (const auto& item : cases) {
    auto start = run(service_->beginUpload(device_, upload(item.path, "data", item.path)));
    ASSERT_FALSE(start) << item.path;
    EXPECT_EQ(start.error(), item.expected) << item.path;
  }
  EXPECT_TRUE(std::filesystem::is_empty(outside_));
  EXPECT_EQ(run(service_->openUploadCount()), 0);
}

TEST_F(TransferServiceTest, AcknowledgementStreamsStartWithTheCountAndANewerOneEndsTheOlder) {
  auto start = *run(service_->beginUpload(device_, upload("acks.txt", "abcdef")));
  ASSERT_TRUE(run(service_->writeChunk({0, qv::Bytes::fromText("abc")}, start.transfer)));
  auto first = *run(service_->uploadAcknowledgements(start.transfer));
  auto firstAck = run(first.next());
  ASSERT_TRUE(firstAck);
  EXPECT_EQ(firstAck->offset, 3);
  auto second = *run(service_->uploadAcknowledgements(start.transfer));
  EXPECT_FALSE(run(first.next()));
  ASSERT_TRUE(run(service_->writeChunk({3, qv::Bytes::fromText("def")}, start.transfer)));
  // Only the newest acknowledgement is kept.
  EXPECT_EQ(run(second.next())->offset, 6);
  run(service_->cancel(start.transfer));
  EXPECT_FALSE(run(second.next()));
  EXPECT_FALSE(run(service_->uploadAcknowledgements(start.transfer)));
  EXPECT_FALSE(std::filesystem::exists(root_ / ".acks.txt.part"));
}

TEST_F(TransferServiceTest, AnIdleUploadIsDroppedWithItsStagingFile) {
  auto start = *run(service_->beginUpload(device_, upload("idle.txt", "abc")));
  EXPECT_TRUE(std::filesystem::exists(root_ / ".idle.txt.part"));
  clock_.advance(std::chrono::seconds(301));
  run(service_->sweepNow());
  EXPECT_FALSE(std::filesystem::exists(root_ / ".idle.txt.part"));
  EXPECT_FALSE(run(service_->writeChunk({0, qv::Bytes::fromText("abc")}, start.transfer)));
}

TEST_F(TransferServiceTest, AttachmentUploadsTakeTheLastNameAndAreNeverJournaled) {
  TransferService::Settings settings;
  settings.registry = registry_;
  settings.guardian = std::make_shared<PathGuard>(std::make_shared<files::SystemFileSystem>());
  settings.executor = concurrency::BlockingIOExecutor::make(context_.get_executor(), "test.transfers", 2);
  settings.stagingJournal = UploadStagingJournal(journalFile());
  settings.attachments = std::make_shared<SessionAttachments>(
      context_.get_executor(), folder_.path() / "attachments",
      concurrency::BlockingIOExecutor::make(context_.get_executor(), "test.attachments", 1),
      [this] { return clock_.now(); });
  settings.now = [this] { return clock_.now(); };
  auto service = TransferService::make(context_.get_executor(), std::move(settings));
  const qv::Uuid session = qv::Uuid::random();

  auto request = upload("photos/shot.png/", "png!");
  request.storage = contracts::UploadStorageDTO::attachments;
  request.session = session;
  auto start = run(service->beginUpload(device_, request));
  ASSERT_TRUE(start);
  const auto expected = folder_.path() / "attachments" / session.text() / "shot.png";
  EXPECT_EQ(start->destinationPath, expected.string());
  EXPECT_FALSE(std::filesystem::exists(journalFile()));
  ASSERT_TRUE(run(service->writeChunk({0, qv::Bytes::fromText("png!")}, start->transfer)));
  auto node = run(service->finishUpload(start->transfer));
  ASSERT_TRUE(node);
  EXPECT_EQ(node->name, "shot.png");
  EXPECT_FALSE(node->accessMode);
  EXPECT_EQ(contents(expected), "png!");

  for (const std::string path : {"..", "/", "", "a/.."}) {
    request.path = path;
    request.token = "t" + path;
    auto refused = run(service->beginUpload(device_, request));
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error(), domain::TransferError(Transfer::outsideWorkspace{})) << path;
  }
  // Without attachment folders every attachment upload is refused.
  request.path = "x.txt";
  auto without = run(service_->beginUpload(device_, request));
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error(), domain::TransferError(Transfer::outsideWorkspace{}));
}

// ---- the staging journal ------------------------------------------------------------------------

TEST_F(TransferServiceTest, TheJournalListsOpenWorkspaceUploadsOnly) {
  auto one = *run(service_->beginUpload(device_, upload("one.txt", "1", "one")));
  auto two = *run(service_->beginUpload(device_, upload("two.txt", "2", "two")));
  auto journal = UploadStagingJournal(journalFile()).load();
  EXPECT_EQ(journal.size(), 2u);
  ASSERT_TRUE(run(service_->writeChunk({0, qv::Bytes::fromText("1")}, one.transfer)));
  ASSERT_TRUE(run(service_->finishUpload(one.transfer)));
  journal = UploadStagingJournal(journalFile()).load();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0], (UploadStagingJournal::Entry{workspace_.rawValue, "two.txt"}));
  run(service_->cancel(two.transfer));
  EXPECT_FALSE(std::filesystem::exists(journalFile()));
}

TEST_F(TransferServiceTest, RecoveryRemovesLeftStagingFilesAndKeepsOnlyUnavailableWorkspaces) {
  std::filesystem::create_directories(root_ / "sub");
  write(root_ / "sub" / ".left.txt.part", "partial");
  write(root_ / "sub" / "left.txt", "kept");
  write(outside_ / ".x.part", "outside");
  const auto away = folder_.path() / "away";
  std::filesystem::create_directories(away);
  const auto awayID = registry_->add(away, "Away", domain::AccessPolicy::readWrite)->id;
  std::filesystem::remove(away);
  registry_->refreshAvailability();
  const std::vector<UploadStagingJournal::Entry> entries{
      {workspace_.rawValue, "sub/left.txt"},
      {awayID.rawValue, "later.txt"},
      {qv::Uuid::random(), "gone.txt"},
      {workspace_.rawValue, "../outside/x"},
  };
  UploadStagingJournal(journalFile()).save(entries);
  run(service_->recoverStaging());
  EXPECT_FALSE(std::filesystem::exists(root_ / "sub" / ".left.txt.part"));
  EXPECT_EQ(contents(root_ / "sub" / "left.txt"), "kept");
  EXPECT_TRUE(std::filesystem::exists(outside_ / ".x.part"));
  EXPECT_EQ(UploadStagingJournal(journalFile()).load(),
            (std::vector<UploadStagingJournal::Entry>{{awayID.rawValue, "later.txt"}}));

  // The first upload that begins writes only its own entry.
  ASSERT_TRUE(run(service_->beginUpload(device_, upload("new.txt", "n"))));
  EXPECT_EQ(UploadStagingJournal(journalFile()).load(),
            (std::vector<UploadStagingJournal::Entry>{{workspace_.rawValue, "new.txt"}}));

  // A damaged journal is deleted and touches nothing.
  auto fresh = make();
  write(journalFile(), "not json");
  run(fresh->recoverStaging());
  EXPECT_FALSE(std::filesystem::exists(journalFile()));
}

// ---- the transfer messages ----------------------------------------------------------------------

ServiceFailure failureOf(const ServiceOutcome& outcome) {
  auto* failure = std::get_if<ServiceOutcomeCase::failure>(&outcome);
  if (!failure) return ServiceFailure{"(no failure)", "", false, std::nullopt};
  return failure->failure;
}

TEST(TransferFailureTable, EveryTransferFailureHasItsWireCode) {
  const domain::WorkspacePath path{domain::WorkspaceID{qv::Uuid::random()}, {"a"}};
  struct Row {
    domain::TransferError failure;
    std::string code;
    bool retryable;
    std::optional<std::int64_t> limit;
  };
  const std::vector<Row> table{
      {Transfer::transferNotFound{}, "TRANSFER_NOT_FOUND", false, std::nullopt},
      {Transfer::sizeMismatch{10, 9}, "SIZE_MISMATCH", false, std::nullopt},
      {Transfer::insufficientSpace{0}, "INSUFFICIENT_SPACE", false, 0},
      {Transfer::ioFailure{5}, "IO_FAILURE", true, std::nullopt},
      {Transfer::notFound{path}, "NOT_FOUND", false, std::nullopt},
      {Transfer::permissionDenied{path}, "PERMISSION_DENIED", false, std::nullopt},
      {Transfer::workspaceUnavailable{}, "WORKSPACE_UNAVAILABLE", false, std::nullopt},
      {Transfer::tooLarge{2147483648}, "TOO_LARGE", false, 2147483648},
      {Transfer::checksumMismatch{}, "CHECKSUM_MISMATCH", false, std::nullopt},
      {Transfer::outsideWorkspace{}, "OUTSIDE_WORKSPACE", false, std::nullopt},
      {Transfer::cancelled{}, "CANCELLED", false, std::nullopt},
      {Transfer::notAnArchive{}, "NOT_AN_ARCHIVE", false, std::nullopt},
      {Transfer::archiveEncrypted{}, "ARCHIVE_ENCRYPTED", false, std::nullopt},
      {Transfer::archiveDamaged{}, "ARCHIVE_DAMAGED", false, std::nullopt},
  };
  for (const auto& row : table) {
    const auto failure = TransferFailures::serviceFailure(row.failure);
    EXPECT_EQ(failure.code, row.code);
    EXPECT_EQ(failure.domain, "transfer") << row.code;
    EXPECT_EQ(failure.retryable, row.retryable) << row.code;
    if (row.limit) {
      ASSERT_TRUE(failure.details) << row.code;
      EXPECT_EQ(failure.details, contracts::ServiceErrorDetails::forLimit(*row.limit)) << row.code;
    } else {
      EXPECT_FALSE(failure.details) << row.code;
    }
  }
}

TEST(TransferFailureTable, FileAndArchiveFailuresMapWithAndWithoutAPath) {
  namespace File = files::FileAccessFailureCase;
  namespace Archive = files::ArchiveFailureCase;
  const domain::WorkspacePath path{domain::WorkspaceID{qv::Uuid::random()}, {"a"}};
  using TransferFailures::fromArchive;
  using TransferFailures::fromFile;
  EXPECT_EQ(fromFile(File::io{5}, path), domain::TransferError(Transfer::ioFailure{5}));
  EXPECT_EQ(fromFile(File::notAFile{}, path), domain::TransferError(Transfer::notFound{path}));
  EXPECT_EQ(fromFile(File::notADirectory{}, std::nullopt), domain::TransferError(Transfer::ioFailure{-1}));
  EXPECT_EQ(fromFile(File::permissionDenied{}, path), domain::TransferError(Transfer::permissionDenied{path}));
  EXPECT_EQ(fromFile(File::permissionDenied{}, std::nullopt), domain::TransferError(Transfer::ioFailure{-1}));
  EXPECT_EQ(fromFile(File::outOfSpace{}, std::nullopt, 4096), domain::TransferError(Transfer::insufficientSpace{4096}));
  EXPECT_EQ(fromFile(File::alreadyExists{}, path), domain::TransferError(Transfer::ioFailure{-1}));
  EXPECT_EQ(fromArchive(Archive::tooManyEntries{100}, path), domain::TransferError(Transfer::tooLarge{100}));
  EXPECT_EQ(fromArchive(Archive::missing{}, path), domain::TransferError(Transfer::notFound{path}));
  EXPECT_EQ(fromArchive(Archive::damaged{}, path), domain::TransferError(Transfer::archiveDamaged{}));
  EXPECT_EQ(fromArchive(Archive::outOfSpace{}, path), domain::TransferError(Transfer::insufficientSpace{0}));
}

TEST_F(TransferServiceTest, MessagesDecodeTheirPayloadsAndAnswerTheirFailures) {
  // 23 bytes are no envelope; 24 are one with an empty chunk, for an upload nobody began.
  EXPECT_EQ(failureOf(handle(MessageType::transferChunk, qv::Bytes(std::vector<std::uint8_t>(23)), true)),
            ServiceFailure::malformedMessage);
  EXPECT_EQ(failureOf(handle(MessageType::transferChunk, qv::Bytes(std::vector<std::uint8_t>(24)), true)).code,
            "TRANSFER_NOT_FOUND");
  EXPECT_EQ(failureOf(handle(MessageType::startDownload, qv::Bytes::fromText("{\"path\":1}"))),
            ServiceFailure::malformedMessage);
  // A chunk request for an unknown transfer is a failure, not a stream.
  EXPECT_EQ(failureOf(handleJson(MessageType::transferChunk,
                                 contracts::TransferChunksRequest{qv::Uuid::random(), 0, 1, std::nullopt}))
                .code,
            "TRANSFER_NOT_FOUND");
  auto cancelled = handleJson(MessageType::cancelTransfer, contracts::CancelTransferRequest{qv::Uuid::random()});
  ASSERT_TRUE(std::holds_alternative<ServiceOutcomeCase::response>(cancelled));
  EXPECT_EQ(std::get<ServiceOutcomeCase::response>(cancelled).payload, qv::Bytes::fromText("{}"));
  auto missing = handleJson(MessageType::startDownload, download("nothing.txt"));
  EXPECT_EQ(failureOf(missing), (ServiceFailure{"NOT_FOUND", "transfer", false, std::nullopt}));

  // Without windows the acknowledgement messages are not served.
  auto unpaced = make(false);
  EXPECT_TRUE(std::holds_alternative<ServiceOutcomeCase::unsupported>(
      handleJson(MessageType::acknowledgeTransferChunk, contracts::TransferAckDTO{qv::Uuid::random(), 0}, unpaced)));
  EXPECT_TRUE(std::holds_alternative<ServiceOutcomeCase::unsupported>(
      handleJson(MessageType::requestUploadAcknowledgements, contracts::UploadAcksRequest{qv::Uuid::random()}, unpaced)));
  EXPECT_TRUE(std::holds_alternative<ServiceOutcomeCase::unsupported>(handle(MessageType{0x031F}, qv::Bytes())));
  // ... and a chunk request with a window is answered with chunks only.
  write(root_ / "small.txt", "small");
  auto start = *run(unpaced->beginDownload(download("small.txt")));
  auto answer = handleJson(MessageType::transferChunk, contracts::TransferChunksRequest{start.transfer, 0, 1, 4096},
                           unpaced);
  ASSERT_TRUE(std::holds_alternative<ServiceOutcomeCase::stream>(answer));
  auto first = run(std::get<ServiceOutcomeCase::stream>(answer).items.next());
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->messageType, MessageType::transferChunk);
}

TEST_F(TransferServiceTest, AWindowedChunkAnswerStartsWithItsAcknowledgement) {
  write(root_ / "file.txt", "hello, world");
  auto start = *run(service_->beginDownload(download("file.txt")));
  auto outcome = handleJson(MessageType::transferChunk, contracts::TransferChunksRequest{start.transfer, -5, 1, 65536});
  ASSERT_TRUE(std::holds_alternative<ServiceOutcomeCase::stream>(outcome));
  auto& items = std::get<ServiceOutcomeCase::stream>(outcome).items;
  auto first = run(items.next());
  ASSERT_TRUE(first && *first);
  EXPECT_FALSE((*first)->isBinary);
  EXPECT_EQ((*first)->messageType, MessageType::acknowledgeTransferChunk);
  EXPECT_EQ(wire::WireCodec().decode<contracts::TransferAckDTO>((*first)->payload.span())->offset, 0);
  auto chunk = run(items.next());
  ASSERT_TRUE(chunk && *chunk);
  EXPECT_TRUE((*chunk)->isBinary);
  EXPECT_EQ((*chunk)->messageType, MessageType::transferChunk);
  auto decoded = TransferChunkDTO::decode((*chunk)->payload.span());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->offset, 0);
  EXPECT_EQ(decoded->bytes, qv::Bytes::fromText("hello, world"));
  auto end = run(items.next());
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST_F(TransferServiceTest, ACancelEndsAChunkAnswerThatWaitsForAcknowledgements) {
  write(root_ / "file.bin", letterPattern(100'000));
  auto start = *run(service_->beginDownload(download("file.bin")));
  auto outcome = handleJson(MessageType::transferChunk, contracts::TransferChunksRequest{start.transfer, 0, 1, 4096});
  ASSERT_TRUE(std::holds_alternative<ServiceOutcomeCase::stream>(outcome));
  auto& items = std::get<ServiceOutcomeCase::stream>(outcome).items;
  // The acknowledgement and the chunks the window lets go; then the producer waits.
  auto pending = concurrency::testing::start(context_, items.next());
  for (int received = 0; received < 40; ++received) {
    context_.restart();
    for (int spin = 0; spin < 100 && !pending->done(); ++spin) context_.run_one_for(std::chrono::milliseconds(5));
    if (!pending->done()) break;
    ASSERT_TRUE(pending->value() && *pending->value());
    pending = concurrency::testing::start(context_, items.next());
  }
  ASSERT_FALSE(pending->done());
  auto cancelled = handleJson(MessageType::cancelTransfer, contracts::CancelTransferRequest{start.transfer});
  EXPECT_EQ(std::get<ServiceOutcomeCase::response>(cancelled).payload, qv::Bytes::fromText("{}"));
  context_.restart();
  while (!pending->done()) context_.run_one();
  ASSERT_TRUE(pending->value());
  EXPECT_FALSE(*pending->value());
  EXPECT_EQ(run(service_->openDownloadCount()), 0);
}

// A transfer answers only the device that began it: to another device it does not exist, and that
// device's cancel or acknowledgement leaves it alone.
TEST_F(TransferServiceTest, TransfersBelongToTheDeviceThatBeganThem) {
  write(root_ / "shared.txt", "shared text");
  const std::string data = "uploaded";
  auto upload = decodedResponse<contracts::UploadStartDTO>(
      handleJson(MessageType::startUpload, this->upload("new.txt", data)));
  auto download = decodedResponse<contracts::DownloadStartDTO>(
      handleJson(MessageType::startDownload, this->download("shared.txt")));
  const std::string other = "device-b";
  const auto notFound = [](const ServiceOutcome& outcome) {
    return std::holds_alternative<ServiceOutcomeCase::failure>(outcome) &&
           failureOf(outcome).code == "TRANSFER_NOT_FOUND";
  };
  EXPECT_TRUE(notFound(handleAs(other, MessageType::transferChunk,
                                contracts::TransferChunksRequest{download.transfer, 0, 1, std::nullopt})));
  const contracts::UploadChunkEnvelope chunk{upload.transfer, TransferChunkDTO{0, qv::Bytes::fromText(data)}};
  EXPECT_TRUE(notFound(handle(MessageType::transferChunk, chunk.encoded(), true, nullptr, other)));
  EXPECT_TRUE(notFound(
      handleAs(other, MessageType::finishTransfer, contracts::CompleteTransferRequest{upload.transfer})));
  EXPECT_TRUE(notFound(handleAs(other, MessageType::requestUploadAcknowledgements,
                                contracts::UploadAcksRequest{upload.transfer})));
  for (const auto& transfer : {upload.transfer, download.transfer}) {
    auto cancelled = handleAs(other, MessageType::cancelTransfer, contracts::CancelTransferRequest{transfer});
    EXPECT_EQ(std::get<ServiceOutcomeCase::response>(cancelled).payload, qv::Bytes::fromText("{}"));
    EXPECT_TRUE(std::holds_alternative<ServiceOutcomeCase::accepted>(
        handleAs(other, MessageType::acknowledgeTransferChunk, contracts::TransferAckDTO{transfer, 1})));
  }
  EXPECT_EQ(run(service_->openUploadCount()), 1);
  EXPECT_EQ(run(service_->openDownloadCount()), 1);

  // The device that began them carries on.
  EXPECT_TRUE(std::holds_alternative<ServiceOutcomeCase::accepted>(
      handle(MessageType::transferChunk, chunk.encoded(), true)));
  auto finished =
      handleJson(MessageType::finishTransfer, contracts::CompleteTransferRequest{upload.transfer});
  EXPECT_FALSE(std::holds_alternative<ServiceOutcomeCase::failure>(finished));
  EXPECT_EQ(contents(root_ / "new.txt"), data);
  auto chunks = handleJson(MessageType::transferChunk,
                           contracts::TransferChunksRequest{download.transfer, 0, 1, std::nullopt});
  EXPECT_TRUE(std::holds_alternative<ServiceOutcomeCase::stream>(chunks));
}

// The destination is judged again when the upload finishes: a workspace made read-only or removed
// meanwhile gets no file, and the staging file goes.
TEST_F(TransferServiceTest, FinishingAnUploadChecksTheWorkspaceAndItsRulesAgain) {
  const std::string data = "late";
  const auto begin = [&](const std::string& name) {
    auto started = run(service_->beginUpload(device_, upload(name, data, name)));
    EXPECT_TRUE(started);
    EXPECT_TRUE(run(service_->writeChunk(TransferChunkDTO{0, qv::Bytes::fromText(data)}, started->transfer)));
    return started->transfer;
  };
  const auto readOnlyLater = begin("a.txt");
  const auto removedLater = begin("b.txt");
  ASSERT_TRUE(registry_->setPolicy(domain::AccessPolicy::readOnly, workspace_));
  auto refused = run(service_->finishUpload(readOnlyLater));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(qv::is<Transfer::permissionDenied>(refused.error()));
  ASSERT_TRUE(registry_->remove(workspace_));
  auto gone = run(service_->finishUpload(removedLater));
  ASSERT_FALSE(gone);
  EXPECT_TRUE(qv::is<Transfer::workspaceUnavailable>(gone.error()));
  EXPECT_FALSE(std::filesystem::exists(root_ / "a.txt"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "b.txt"));
  std::vector<std::string> left;
  for (const auto& item : std::filesystem::directory_iterator(root_))
    left.push_back(item.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_EQ(run(service_->openUploadCount()), 0);
}

}  // namespace
}  // namespace qv::agent
