// Transfers from a device's side: the simulated device against the real listener over loopback QUIC,
// with the transfer service serving a real workspace folder.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "AgentCore/FileTestSupport.h"
#include "AgentCore/transfers/TransferService.h"
#include "AgentCore/workspaces/FolderBookmarks.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "FileService/ArchiveBuilder.h"
#include "SecurityKit/Crypto.h"
#include "contracts/UploadEnvelope.h"
#include "support/AgentUnderTest.h"
#include "support/DeviceSimulator.h"
#include "support/TemporaryFolder.h"

namespace qv::agent {
namespace {

using qv::testing::AgentUnderTest;
using qv::testing::DeviceSimulator;
using qv::testing::SimulatedDevice;
using wire::MessageType;

constexpr std::int64_t chunkSize = 262'144;

qv::Bytes digestOf(std::span<const std::uint8_t> bytes) { return security::crypto::sha256(bytes); }

std::vector<std::uint8_t> pseudoRandomBytes(std::size_t size) {
  std::vector<std::uint8_t> data(size);
  std::uint32_t state = 0x1234567;
  for (auto& byte : data) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return data;
}

struct TransferEndToEnd : ::testing::Test {
  void SetUp() override {
    root = folder.path() / "work";
    outside = folder.path() / "outside";
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(outside);
    registry = std::make_shared<WorkspaceRegistry>(std::make_shared<files::InMemoryWorkspaceStorage>(),
                                                   std::make_shared<FolderBookmarks>(),
                                                   std::make_shared<files::SystemFileSystem>());
    workspace = registry->add(root, "Work", domain::AccessPolicy::readWrite)->id;
    TransferService::Settings settings;
    settings.registry = registry;
    settings.guardian = std::make_shared<PathGuard>(std::make_shared<files::SystemFileSystem>());
    settings.executor = concurrency::BlockingIOExecutor::make(agent.executor(), "test.transfers", 2);
    settings.archiveEntries = folder.path() / "entries";
    settings.stagingJournal = UploadStagingJournal(folder.path() / "data" / "upload-staging.json");
    service = TransferService::make(agent.executor(), std::move(settings));
    agent.registerService(service);
    identity = agent.pairedDevice();
  }

  std::shared_ptr<DeviceSimulator> connect() { return devices.greeted(identity); }

  template <class Response, class Request>
  qv::testing::SimResult<Response> request(DeviceSimulator& device, MessageType type, const Request& payload) {
    return devices.await(device.request<Response>(type, payload));
  }

  // An upload chunk is accepted without an answer, so it goes as a frame of its own.
  void sendChunk(DeviceSimulator& device, const qv::Uuid& transfer, std::int64_t offset,
                 std::span<const std::uint8_t> bytes) {
    contracts::UploadChunkEnvelope envelope{transfer, {offset, qv::Bytes(bytes)}};
    auto frame = wire::Frame::make(wire::MessageKind::request, wire::FrameFlags::binary, nextRawRequest++,
                                   MessageType::transferChunk, envelope.encoded());
    ASSERT_TRUE(devices.await(device.sendFrame(std::move(frame))));
  }

  // Reads acknowledgement items until one reaches `offset`; the last offset seen.
  std::int64_t acknowledgedThrough(qv::testing::SimulatedStream& acks, std::int64_t offset) {
    std::int64_t seen = -1;
    while (seen < offset) {
      auto next = devices.await(acks.nextItem<contracts::TransferAckDTO>(std::chrono::seconds(20)),
                                std::chrono::seconds(30));
      if (!next || !*next) break;
      seen = (*next)->offset;
    }
    return seen;
  }

  // The whole download through windowed chunk answers, acknowledging each chunk's end.
  std::vector<std::uint8_t> downloadAll(DeviceSimulator& device, const contracts::DownloadStartDTO& start) {
    std::vector<std::uint8_t> received;
    contracts::TransferChunksRequest asked{start.transfer, 0, 8, 1 << 20};
    auto stream = devices.await(device.stream(MessageType::transferChunk, asked));
    EXPECT_TRUE(stream);
    if (!stream) return received;
    for (;;) {
      auto frame = devices.await((*stream)->next());
      if (!frame) {
        ADD_FAILURE() << frame.error().text();
        break;
      }
      if (!*frame) break;
      if ((*frame)->header.messageType == MessageType::acknowledgeTransferChunk.rawValue) continue;
      auto chunk = contracts::TransferChunkDTO::decode((*frame)->payload.span());
      EXPECT_TRUE(chunk);
      if (!chunk) break;
      EXPECT_EQ(chunk->offset, static_cast<std::int64_t>(received.size()));
      received.insert(received.end(), chunk->bytes.data.begin(), chunk->bytes.data.end());
      auto ack = wire::WireCodec().jsonFrame(wire::MessageKind::request, nextRawRequest++,
                                             MessageType::acknowledgeTransferChunk,
                                             contracts::TransferAckDTO{start.transfer,
                                                                       static_cast<std::int64_t>(received.size())});
      EXPECT_TRUE(devices.await(device.sendFrame(std::move(*ack))));
    }
    return received;
  }

  qv::test::TemporaryFolder folder;
  std::filesystem::path root;
  std::filesystem::path outside;
  AgentUnderTest agent;
  qv::testing::SimulatedDevices devices;
  std::shared_ptr<WorkspaceRegistry> registry;
  domain::WorkspaceID workspace;
  std::shared_ptr<TransferService> service;
  SimulatedDevice identity;
  std::uint64_t nextRawRequest = 1ull << 40;
};

TEST_F(TransferEndToEnd, AHundredMegabyteUploadResumesAfterADroppedConnection) {
  const auto data = pseudoRandomBytes(100 * 1024 * 1024);
  const auto size = static_cast<std::int64_t>(data.size());
  const contracts::BeginUploadRequest begin{workspace.rawValue, "big.bin", size, digestOf(data), "resume-token",
                                            std::nullopt, std::nullopt};
  const std::int64_t dropAt = 40 * 1024 * 1024;
  qv::Uuid transfer;
  {
    auto device = connect();
    auto start = request<contracts::UploadStartDTO>(*device, MessageType::startUpload, begin);
    ASSERT_TRUE(start) << start.error().text();
    EXPECT_EQ(start->confirmedOffset, 0);
    transfer = start->transfer;
    auto acks = devices.await(device->stream(MessageType::requestUploadAcknowledgements,
                                             contracts::UploadAcksRequest{transfer}));
    ASSERT_TRUE(acks);
    for (std::int64_t offset = 0; offset < dropAt; offset += chunkSize)
      sendChunk(*device, transfer, offset, std::span(data).subspan(offset, chunkSize));
    EXPECT_EQ(acknowledgedThrough(**acks, dropAt), dropAt);
    devices.await(device->close());
  }
  auto device = connect();
  auto resumed = request<contracts::UploadStartDTO>(*device, MessageType::startUpload, begin);
  ASSERT_TRUE(resumed) << resumed.error().text();
  EXPECT_EQ(resumed->transfer, transfer);
  ASSERT_EQ(resumed->confirmedOffset, dropAt);
  for (std::int64_t offset = resumed->confirmedOffset; offset < size; offset += chunkSize)
    sendChunk(*device, transfer, offset, std::span(data).subspan(offset, std::min(chunkSize, size - offset)));
  auto node = request<contracts::FileNodeDTO>(*device, MessageType::finishTransfer,
                                              contracts::CompleteTransferRequest{transfer});
  ASSERT_TRUE(node) << node.error().text();
  EXPECT_EQ(node->size, size);
  const auto placed = contents(root / "big.bin");
  EXPECT_EQ(digestOf(std::span(reinterpret_cast<const std::uint8_t*>(placed.data()), placed.size())), digestOf(data));
  EXPECT_FALSE(std::filesystem::exists(root / ".big.bin.part"));
}

TEST_F(TransferEndToEnd, ADownloadArrivesWholeWithItsChecksum) {
  const auto data = pseudoRandomBytes(3 * 1024 * 1024 + 17);
  std::ofstream(root / "report.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  auto device = connect();
  auto start = request<contracts::DownloadStartDTO>(
      *device, MessageType::startDownload,
      contracts::BeginDownloadRequest{workspace.rawValue, "report.bin", std::nullopt, std::nullopt});
  ASSERT_TRUE(start) << start.error().text();
  EXPECT_EQ(start->size, static_cast<std::int64_t>(data.size()));
  const auto received = downloadAll(*device, *start);
  EXPECT_EQ(received.size(), data.size());
  EXPECT_EQ(digestOf(received), start->checksum);
  EXPECT_EQ(start->checksum, digestOf(data));
}

TEST_F(TransferEndToEnd, AnArchiveEntryDownloadsLikeAFileAndLeavesNothingBehind) {
  using namespace files::test;
  writeArchive(root / "bundle.tar.gz", ArchiveKind::tarGz,
               {files::test::folder("src/"), file("src/main.cpp", "int main() { return 0; }\n")});
  auto device = connect();
  auto start = request<contracts::DownloadStartDTO>(
      *device, MessageType::startDownload,
      contracts::BeginDownloadRequest{workspace.rawValue, "bundle.tar.gz", std::nullopt,
                                      std::vector<std::string>{"src", "main.cpp"}});
  ASSERT_TRUE(start) << start.error().text();
  const auto received = downloadAll(*device, *start);
  EXPECT_EQ(std::string(received.begin(), received.end()), "int main() { return 0; }\n");
  EXPECT_EQ(digestOf(received), start->checksum);
  EXPECT_TRUE(std::filesystem::is_empty(folder.path() / "entries"));

  auto folderEntry = request<contracts::DownloadStartDTO>(
      *device, MessageType::startDownload,
      contracts::BeginDownloadRequest{workspace.rawValue, "bundle.tar.gz", std::nullopt,
                                      std::vector<std::string>{"src"}});
  ASSERT_FALSE(folderEntry);
  EXPECT_EQ(folderEntry.error().code(), "NOT_FOUND");
}

TEST_F(TransferEndToEnd, HostileUploadsWriteNothingOutsideTheWorkspace) {
  std::filesystem::create_symlink(outside, root / "link");
  std::filesystem::create_symlink(outside / "planted.txt", root / "planted.txt");
  auto device = connect();
  const auto data = pseudoRandomBytes(1000);
  auto begin = [&](std::string path, std::string token, std::int64_t size = 1000) {
    return request<contracts::UploadStartDTO>(
        *device, MessageType::startUpload,
        contracts::BeginUploadRequest{workspace.rawValue, std::move(path), size, digestOf(data), std::move(token),
                                      std::nullopt, std::nullopt});
  };
  for (const std::string path : {"../outside/x.txt", "/etc/x.txt", "link/x.txt", "planted.txt", "a/../../x.txt"}) {
    auto refused = begin(path, "escape " + path);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error().code(), "OUTSIDE_WORKSPACE") << path;
  }

  // A token begun for one file is refused for another, and the first upload is untouched.
  auto first = begin("mine.txt", "token");
  ASSERT_TRUE(first) << first.error().text();
  sendChunk(*device, first->transfer, 0, std::span(data).subspan(0, 400));
  auto elsewhere = begin("../outside/mine.txt", "token");
  ASSERT_FALSE(elsewhere);
  auto other = begin("other.txt", "token");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code(), "PERMISSION_DENIED");
  auto again = begin("mine.txt", "token");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->transfer, first->transfer);
  EXPECT_EQ(again->confirmedOffset, 400);

  // An envelope too short to be one, a chunk beyond the bytes held, more bytes than announced.
  auto shortFrame = wire::Frame::make(wire::MessageKind::request, wire::FrameFlags::binary, nextRawRequest++,
                                      MessageType::transferChunk, qv::Bytes(std::vector<std::uint8_t>(23)));
  ASSERT_TRUE(devices.await(device->sendFrame(std::move(shortFrame))));
  sendChunk(*device, first->transfer, 4000, std::span(data).subspan(0, 10));
  auto gone = request<contracts::FileNodeDTO>(*device, MessageType::finishTransfer,
                                              contracts::CompleteTransferRequest{first->transfer});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code(), "TRANSFER_NOT_FOUND");

  auto oversized = begin("big.txt", "oversized");
  ASSERT_TRUE(oversized);
  const auto tooMuch = pseudoRandomBytes(5000);
  sendChunk(*device, oversized->transfer, 0, tooMuch);
  auto refused = request<contracts::FileNodeDTO>(*device, MessageType::finishTransfer,
                                                 contracts::CompleteTransferRequest{oversized->transfer});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "SIZE_MISMATCH");

  EXPECT_TRUE(std::filesystem::is_empty(outside));
  std::vector<std::string> left;
  for (const auto& item : std::filesystem::directory_iterator(root)) left.push_back(item.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"link", "planted.txt"}));
}

}  // namespace
}  // namespace qv::agent
