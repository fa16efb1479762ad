// Payload compression, checked against a second DEFLATE implementation run as a child process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "WireProtocol/PayloadCompression.h"

namespace qv::wire {
namespace {

using Buffer = std::vector<std::uint8_t>;
namespace Failure = PayloadCompressionFailureCase;

// Runs a Python zlib one-liner on `input` with raw DEFLATE (wbits -15) and returns what it wrote.
class PythonZlib {
 public:
  PythonZlib() {
    directory_ = std::filesystem::temp_directory_path() / ("qv-wire-zlib-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory_);
  }
  ~PythonZlib() { std::filesystem::remove_all(directory_); }

  Buffer deflate(const Buffer& input, int level) {
    return run(input, "c=zlib.compressobj(" + std::to_string(level) + ",zlib.DEFLATED,-15);o=c.compress(d)+c.flush()");
  }
  Buffer inflate(const Buffer& input) { return run(input, "o=zlib.decompress(d,-15)"); }

 private:
  Buffer run(const Buffer& input, const std::string& statement) {
    const auto in = directory_ / "in";
    const auto out = directory_ / "out";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(input.data()), static_cast<long>(input.size()));
    const std::string command = "python3 -c 'import sys,zlib;d=open(sys.argv[1],\"rb\").read();" + statement +
                                ";open(sys.argv[2],\"wb\").write(o)' '" + in.string() + "' '" + out.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream stream(out, std::ios::binary);
    return Buffer(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  }

  std::filesystem::path directory_;
};

Buffer withPrefix(std::uint32_t declared, const Buffer& stream) {
  Buffer bytes;
  qv::putBigEndian(bytes, declared);
  bytes.insert(bytes.end(), stream.begin(), stream.end());
  return bytes;
}

Buffer text(std::size_t size) {
  static const std::string line = "drwxr-xr-x  12 owner  staff   384 Dec 16 04:00 src/WireProtocol\r\n";
  Buffer bytes;
  while (bytes.size() < size) bytes.insert(bytes.end(), line.begin(), line.end());
  bytes.resize(size);
  return bytes;
}

Buffer randomBytes(std::size_t size) {
  std::mt19937 random(7);
  Buffer bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

TEST(PayloadCompressionTests, PayloadsBelowTheThresholdOrThatDoNotShrinkStayUncompressed) {
  EXPECT_FALSE(PayloadCompression::compress(Buffer(511, 0)).has_value());
  EXPECT_FALSE(PayloadCompression::compress(randomBytes(512)).has_value());
  EXPECT_FALSE(PayloadCompression::compress(randomBytes(70'000)).has_value());
}

TEST(PayloadCompressionTests, OurOutputInflatesWithTheSecondImplementation) {
  PythonZlib python;
  for (const Buffer& payload : {Buffer(512, 0), text(512), text(513), text(4096), text(65'536)}) {
    SCOPED_TRACE(payload.size());
    const auto compressed = PayloadCompression::compress(payload);
    ASSERT_TRUE(compressed.has_value());
    ASSERT_LT(compressed->size(), payload.size());
    EXPECT_EQ(qv::getBigEndian<std::uint32_t>(*compressed, 0), payload.size());
    EXPECT_EQ(python.inflate(Buffer(compressed->begin() + 4, compressed->end())), payload);
    EXPECT_EQ(PayloadCompression::decompress(*compressed), qv::Bytes(payload));
  }
}

TEST(PayloadCompressionTests, TheSecondImplementationsStreamsInflate) {
  PythonZlib python;
  for (int level : {0, 9})
    for (const Buffer& payload : {text(512), randomBytes(600)}) {
      SCOPED_TRACE(::testing::Message() << "level " << level << ", " << payload.size() << " bytes");
      const Buffer compressed = withPrefix(static_cast<std::uint32_t>(payload.size()), python.deflate(payload, level));
      EXPECT_EQ(PayloadCompression::decompress(compressed), qv::Bytes(payload));
    }
}

TEST(PayloadCompressionTests, ZeroPayloadOfThresholdSizeHasItsLengthPrefix) {
  const auto compressed = PayloadCompression::compress(Buffer(512, 0));
  ASSERT_TRUE(compressed.has_value());
  EXPECT_EQ(Buffer(compressed->begin(), compressed->begin() + 4), (Buffer{0x00, 0x00, 0x02, 0x00}));
}

TEST(PayloadCompressionTests, MalformedCompressedPayloads) {
  PythonZlib python;
  const Buffer fifty = python.deflate(text(50), 6);
  const Buffer big = python.deflate(text(2000), 6);
  const Buffer cut(big.begin(), big.begin() + static_cast<long>(big.size() / 2));
  struct Case {
    const char* name;
    Buffer compressed;
    PayloadCompressionFailure expected;
  };
  const std::vector<Case> cases{
      {"empty", {}, Failure::truncated{}},
      {"four bytes", {0, 0, 0, 1}, Failure::truncated{}},
      {"declared zero", {0, 0, 0, 0, 0x03}, Failure::corrupted{}},
      {"declared above the limit, valid stream", withPrefix(4'194'305, fifty), Failure::tooLarge{4'194'305, 4'194'304}},
      {"declared above the limit, no stream", {0xFF, 0xFF, 0xFF, 0xFF, 0}, Failure::tooLarge{4'294'967'295, 4'194'304}},
      {"stream shorter than declared", withPrefix(100, fifty), Failure::corrupted{}},
      {"stream cut in the middle", withPrefix(2000, cut), Failure::corrupted{}},
      {"not a DEFLATE stream", withPrefix(10, Buffer{0xFF, 0xFF, 0xFF, 0xFF}), Failure::corrupted{}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(PayloadCompression::decompress(test.compressed), std::unexpected(test.expected));
  }
}

TEST(PayloadCompressionTests, AStreamYieldingMoreGivesItsFirstDeclaredBytes) {
  PythonZlib python;
  const Buffer payload = text(200);
  const auto inflated = PayloadCompression::decompress(withPrefix(100, python.deflate(payload, 6)));
  ASSERT_TRUE(inflated.has_value());
  EXPECT_EQ(inflated->data, Buffer(payload.begin(), payload.begin() + 100));
}

TEST(PayloadCompressionTests, ACompressedPayloadHoldsOnlyWhatItCarries) {
  // A queued frame of a 64 KiB payload that shrank to a few kilobytes holds those, not the 64 KiB.
  const Buffer payload = text(65'536);
  const auto compressed = PayloadCompression::compress(payload);
  ASSERT_TRUE(compressed.has_value());
  EXPECT_LT(compressed->data.capacity(), payload.size() / 8);
}

TEST(PayloadCompressionTests, OneThreadCompressesAndInflatesPayloadsOfEverySizeInTurn) {
  // Each thread reuses its compressor, its output area and its inflater: no payload may see what an
  // earlier, larger or failed one left behind.
  PythonZlib python;
  const Buffer broken = withPrefix(300'000, Buffer{0xFF, 0xFF, 0xFF, 0xFF});
  const Buffer large = text(600'000);  // beyond the area a thread keeps
  for (const Buffer& payload : {text(65'536), text(700), large, text(5'000), text(300'000), text(513)}) {
    SCOPED_TRACE(payload.size());
    EXPECT_EQ(PayloadCompression::decompress(broken), std::unexpected(PayloadCompressionFailure(Failure::corrupted{})));
    const auto compressed = PayloadCompression::compress(payload);
    ASSERT_TRUE(compressed.has_value());
    EXPECT_EQ(PayloadCompression::decompress(*compressed), qv::Bytes(payload));
  }
  // Across the inflater's slices: a stream cut after many of them, and one yielding more than declared.
  const Buffer big = python.deflate(large, 6);
  EXPECT_EQ(PayloadCompression::decompress(withPrefix(600'000, Buffer(big.begin(), big.end() - 40))),
            std::unexpected(PayloadCompressionFailure(Failure::corrupted{})));
  const auto first = PayloadCompression::decompress(withPrefix(16 * 1024 * 3, big));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->data, Buffer(large.begin(), large.begin() + 16 * 1024 * 3));
}

TEST(PayloadCompressionTests, TheLimitItselfIsAccepted) {
  const Buffer payload(PayloadCompression::decompressionLimit, 0);
  const auto compressed = PayloadCompression::compress(payload);
  ASSERT_TRUE(compressed.has_value());
  const auto inflated = PayloadCompression::decompress(*compressed);
  ASSERT_TRUE(inflated.has_value());
  EXPECT_EQ(inflated->size(), payload.size());
}

}  // namespace
}  // namespace qv::wire
