// One-shot raw DEFLATE through zlib: compress into the payload's own size, inflate into the declared size.
#include "WireProtocol/PayloadCompression.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace qv::wire {

namespace {

constexpr std::size_t prefixLength = 4;
// Negative window bits select a raw stream without zlib header or trailer.
constexpr int rawWindowBits = -15;

// Setting up a compressor allocates and clears about a quarter megabyte, which costs several times
// more than compressing a typical payload; each thread keeps one and resets it per payload.
struct Deflater {
  Deflater() { ready = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, rawWindowBits, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Deflater() {
    if (ready) deflateEnd(&stream);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  z_stream stream{};
  bool ready = false;
};

}  // namespace

std::optional<qv::Bytes> PayloadCompression::compress(std::span<const std::uint8_t> payload) {
  if (payload.size() < threshold || payload.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;

  // The output area is exactly as large as the payload: a result that does not fit could not be
  // smaller than the payload once the prefix is added.
  qv::Bytes result;
  result.data.reserve(payload.size());
  qv::putBigEndian(result, static_cast<std::uint32_t>(payload.size()));
  result.data.resize(payload.size());

  thread_local Deflater deflater;
  if (!deflater.ready || deflateReset(&deflater.stream) != Z_OK) return std::nullopt;
  z_stream& stream = deflater.stream;
  stream.next_in = const_cast<Bytef*>(payload.data());
  stream.avail_in = static_cast<uInt>(payload.size());
  stream.next_out = result.data.data() + prefixLength;
  stream.avail_out = static_cast<uInt>(payload.size() - prefixLength);
  const int status = deflate(&stream, Z_FINISH);
  const std::size_t produced = stream.total_out;
  // The stream keeps pointers into this call's buffers until the next reset; drop them now.
  stream.next_in = nullptr;
  stream.next_out = nullptr;
  // Z_OK or Z_BUF_ERROR here mean the stream did not fit into the area.
  if (status != Z_STREAM_END) return std::nullopt;

  result.data.resize(prefixLength + produced);
  if (result.size() >= payload.size()) return std::nullopt;
  return result;
}

std::expected<qv::Bytes, PayloadCompressionFailure> PayloadCompression::decompress(
    std::span<const std::uint8_t> compressed) {
  using namespace PayloadCompressionFailureCase;
  if (compressed.size() < prefixLength + 1) return std::unexpected(truncated{});
  const auto declared = qv::getBigEndian<std::uint32_t>(compressed, 0);
  if (declared > decompressionLimit) return std::unexpected(tooLarge{declared, decompressionLimit});
  if (declared == 0) return std::unexpected(corrupted{});

  qv::Bytes output;
  output.data.resize(declared);
  z_stream stream{};
  if (inflateInit2(&stream, rawWindowBits) != Z_OK) return std::unexpected(corrupted{});
  const std::span<const std::uint8_t> data = compressed.subspan(prefixLength);
  // Inflation stops once the output area is full, so input beyond what uInt counts is never needed.
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), std::numeric_limits<uInt>::max()));
  stream.next_out = output.data.data();
  stream.avail_out = declared;
  const int status = inflate(&stream, Z_FINISH);
  const std::size_t produced = stream.total_out;
  inflateEnd(&stream);

  // A full output area ends inflation: Z_STREAM_END when the stream ended there, Z_BUF_ERROR (or
  // Z_OK) when it would give more; either way the first `declared` bytes are the payload. Anything
  // short of a full area is a broken or short stream.
  const bool inflated = status == Z_STREAM_END || status == Z_BUF_ERROR || status == Z_OK;
  if (!inflated || produced != declared) return std::unexpected(corrupted{});
  return output;
}

qv::ErrorInfo errorInfo(const PayloadCompressionFailure& failure) {
  return qv::ErrorInfo{"PayloadCompression.Failure", "protocol", static_cast<std::int64_t>(failure.index()),
                       std::nullopt};
}

}  // namespace qv::wire
