// The agent's memory under devices that do not read: a managed process writing a gigabyte to a log a
// device streams without reading, and a preview tunnel whose device grants a gigabyte of credit without
// reading. The agent takes from its sources only as fast as the device's link takes what it sends, so
// resident memory stays flat and the server is held back.
#include <gtest/gtest.h>

#include <algorithm>

#include "AgentCore/preview/PreviewDeviceSteps.h"
#include "AgentCore/processes/ProcessServicesUnderTest.h"

namespace qv::agent {
namespace {

using namespace std::chrono_literals;
using wire::MessageType;
using Kind = contracts::ManagedProcessStateDTO::Kind;
using StreamMemory = testing::ProcessServicesUnderTest;

using testing::mebibyte;
using testing::measuresMemory;

// The highest resident memory seen while `done` is false, sampled every 10 ms, for at most `limit`.
std::int64_t peakWhile(const std::function<bool()>& done, std::chrono::seconds limit) {
  std::int64_t peak = testing::residentBytes();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    peak = std::max(peak, testing::residentBytes());
    std::this_thread::sleep_for(10ms);
  }
  return std::max(peak, testing::residentBytes());
}

TEST_F(StreamMemory, AGigabyteOfOutputToALogNobodyReadsLeavesMemoryFlat) {
  const auto chatty = define(definition("chatty", "head", R"(["-c","1073741824","/dev/zero"])"));
  testing::SilentDevice silent(devices, agent.pairedDevice("Silent"));
  silent.request(MessageType::readProcessLogs, R"({"process":")" + chatty.id.text() + R"("})");
  std::this_thread::sleep_for(200ms);
  const auto before = testing::residentBytes();

  control(chatty.id, "start");
  const auto ended = [&] {
    for (const auto& each : listed())
      if (each.id == chatty.id) return each.state.kind == Kind::stopped && each.lastExit.has_value();
    return false;
  };
  const auto peak = peakWhile(ended, 300s);
  ASSERT_TRUE(ended()) << "the gigabyte was not written";
  const auto last = listed().at(0);
  ASSERT_TRUE(last.lastExit);
  EXPECT_EQ(last.lastExit->code, 0);
  if (measuresMemory) {
    // The log's 4 MiB, a reader's 256 chunks, one link's budget and the QUIC windows.
    EXPECT_LT(peak - before, 96 * mebibyte) << "resident memory grew by " << (peak - before) / mebibyte << " MiB";
  }

  // A device that reads gets the newest output, with the gap marked.
  auto logs = devices.await(device->stream(MessageType::readProcessLogs,
                                           qv::Bytes::fromText(R"({"process":")" + chatty.id.text() + R"(","fromSequence":0})")));
  ASSERT_TRUE(logs) << logs.error().text();
  auto first = devices.await((*logs)->next());
  ASSERT_TRUE(first && *first);
  EXPECT_TRUE(contracts::ManagedLogFraming::decode((*first)->payload.span())->droppedBefore);
}

TEST_F(StreamMemory, ATunnelWhoseDeviceCreditsWithoutReadingHoldsTheServerBack) {
  // Sends without end, printing its total after each MiB.
  testing::PythonServer server(
      "import socket\n"
      "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1)\n"
      "print(s.getsockname()[1], flush=True)\n"
      "c, _ = s.accept(); block = b'x' * 1048576; sent = 0\n"
      "while True:\n"
      "    c.sendall(block); sent += len(block); print(sent, flush=True)\n");
  ASSERT_NE(server.port(), 0);
  testing::SilentDevice silent(devices, agent.pairedDevice("Silent"));
  const auto before = testing::residentBytes();
  const auto tunnel =
      silent.request(MessageType::openPreviewTunnel, R"({"port":)" + std::to_string(server.port()) + R"(,"window":65536})");
  // A gigabyte of credit over four seconds, none of it read.
  std::int64_t credited = 65536;
  std::int64_t peak = before;
  for (int round = 0; round < 64; ++round) {
    silent.send(wire::MessageKind::request, MessageType::previewTunnelWindow,
                qv::Bytes::fromText(R"({"bytes":)" + std::to_string(16 * mebibyte) + "}"), false, tunnel);
    credited += 16 * mebibyte;
    std::this_thread::sleep_for(60ms);
    peak = std::max(peak, testing::residentBytes());
  }
  const auto printed = server.stop();
  const std::int64_t sent = printed.empty() ? 0 : std::stoll(printed.back());
  EXPECT_GT(sent, 0) << "the tunnel never opened";
  EXPECT_LT(sent, 128 * mebibyte) << "of " << credited / mebibyte << " MiB credited";
  if (measuresMemory) {
    EXPECT_LT(peak - before, 96 * mebibyte) << "resident memory grew by " << (peak - before) / mebibyte << " MiB";
  }
}

}  // namespace
}  // namespace qv::agent
