// Process inspection payloads, the log chunk frame and the bounds of a watched list's interval.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <type_traits>

#include "ContractTestSupport.h"
#include "contracts/ProcessContracts.h"
#include "contracts/ProcessServicePort.h"

namespace qv::contracts {
namespace {

using testing::fromJson;
using testing::jsonText;

static_assert(std::is_abstract_v<ProcessServicePort> && std::is_abstract_v<RemoteProcessService>);

domain::ProcessSnapshot nodeServer() {
  return {domain::ProcessID{4242},
          "node",
          "node server.js",
          12.5,
          52428800,
          testing::sampleTime(),
          true};
}

TEST(ProcessSnapshotDTO, CopiesEveryFieldBothWays) {
  EXPECT_EQ(jsonText(toDTO(nodeServer())), testing::golden("processes", "ProcessSnapshotDTO.full"));
  EXPECT_EQ(toDomain(toDTO(nodeServer())), nodeServer());

  auto bare = nodeServer();
  bare.cpuPercent.reset();
  bare.residentMemory.reset();
  const auto text = jsonText(toDTO(bare));
  EXPECT_EQ(text.find("cpuPercent"), std::string::npos);
  EXPECT_EQ(text.find("residentMemory"), std::string::npos);
  EXPECT_EQ(toDomain(*fromJson<ProcessSnapshotDTO>(text)), bare);
}

TEST(ProcessSnapshotListDTO, KeepsTheSamplersOrderAndStampsTheTime) {
  auto other = nodeServer();
  other.pid = domain::ProcessID{7};
  const auto list = toDTO({nodeServer(), other}, testing::sampleTime(500));
  ASSERT_EQ(list.processes.size(), 2u);
  EXPECT_EQ(list.processes[0].pid, 4242);
  EXPECT_EQ(list.processes[1].pid, 7);
  EXPECT_EQ(list.takenAt, testing::sampleTime(500));
  EXPECT_EQ(jsonText(toDTO({nodeServer()}, testing::sampleTime(500))),
            testing::golden("processes", "ProcessSnapshotListDTO.one"));
}

TEST(ProcessSignalDTO, MapsByName) {
  for (const auto signal : qv::allCases<domain::ProcessSignal>()) {
    EXPECT_EQ(qv::rawValue(toDTO(signal)), qv::rawValue(signal));
    EXPECT_EQ(toDomain(toDTO(signal)), signal);
  }
}

TEST(ProcessObservationLimits, ClampsWithoutRefusing) {
  EXPECT_EQ(ProcessObservationLimits::defaultIntervalMilliseconds, 2000);
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {std::numeric_limits<std::int64_t>::min(), 1000},
      {-5, 1000},
      {0, 1000},
      {999, 1000},
      {1000, 1000},
      {1001, 1001},
      {60000, 60000},
      {60001, 60000},
      {std::numeric_limits<std::int64_t>::max(), 60000},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(ProcessObservationLimits::clamp(given), expected) << given;
}

qv::Bytes frameFile(std::string_view name) {
  std::ifstream stream(testing::goldenFolder("processes") / "frames" / name, std::ios::binary);
  EXPECT_TRUE(stream) << name;
  return qv::Bytes(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(stream), {}));
}

TEST(ManagedLogFraming, KnownAnswers) {
  // 1700000000.25 s since 1970.
  const auto at = qv::timestampFromMicroseconds(1'700'000'000'250'000);
  const qv::Bytes abc{0x61, 0x62, 0x63};
  const auto output = ManagedLogFraming::encode(1, at, domain::LogStream::output, false, abc.span());
  EXPECT_EQ(output, frameFile("output.bin"));
  EXPECT_EQ(output.size(), 20u);
  EXPECT_EQ(ManagedLogFraming::decode(output.span()),
            (ManagedLogFraming::Frame{1, at, domain::LogStream::output, false, abc}));

  const auto error = ManagedLogFraming::encode(1, at, domain::LogStream::error, true, abc.span());
  EXPECT_EQ(error, frameFile("errorDropped.bin"));
  EXPECT_EQ(error.span()[16], 0x03);
  EXPECT_EQ(ManagedLogFraming::decode(error.span()),
            (ManagedLogFraming::Frame{1, at, domain::LogStream::error, true, abc}));

  const domain::LogChunk chunk{domain::ManagedProcessID{testing::uuid("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")},
                               domain::LogStream::output, 1, abc, at, false};
  EXPECT_EQ(ManagedLogFraming::encode(chunk), output);
}

TEST(ManagedLogFraming, EdgesOfTheHeader) {
  const auto empty = frameFile("empty.bin");
  ASSERT_EQ(empty.size(), 17u);
  const auto read = ManagedLogFraming::decode(empty.span());
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->bytes.empty());
  EXPECT_EQ(read->at, qv::timestampFromMicroseconds(0));
  EXPECT_FALSE(ManagedLogFraming::decode(empty.span().first(16)));
  EXPECT_FALSE(ManagedLogFraming::decode({}));

  // Unknown flag bits are ignored.
  auto flags = empty;
  flags.data[16] = 0xFC;
  EXPECT_EQ(ManagedLogFraming::decode(flags.span())->stream, domain::LogStream::output);
  EXPECT_FALSE(ManagedLogFraming::decode(flags.span())->droppedBefore);

  // Before 1970 is written as 0; the fraction of a millisecond is dropped.
  const auto early = ManagedLogFraming::encode(0, qv::timestampFromMicroseconds(-1'500), domain::LogStream::output,
                                               false, {});
  EXPECT_EQ(early, empty);
  const auto partial = ManagedLogFraming::encode(0, qv::timestampFromMicroseconds(1'999), domain::LogStream::output,
                                                 false, {});
  EXPECT_EQ(ManagedLogFraming::decode(partial.span())->at, qv::timestampFromMicroseconds(1'000));

  // A time past what a timestamp holds reads as the latest one instead of overflowing.
  auto far = empty;
  for (std::size_t index = 8; index < 16; ++index) far.data[index] = 0xFF;
  EXPECT_GT(ManagedLogFraming::decode(far.span())->at, testing::sampleTime());
}

TEST(ManagedLogFraming, ReadsASliceOfALargerBuffer) {
  auto buffer = frameFile("output.bin");
  buffer.data.insert(buffer.data.begin(), {0xAA, 0xBB});
  const auto read = ManagedLogFraming::decode(buffer.span().subspan(2));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->sequence, 1u);
  EXPECT_EQ(read->bytes, (qv::Bytes{0x61, 0x62, 0x63}));
}

}  // namespace
}  // namespace qv::contracts
