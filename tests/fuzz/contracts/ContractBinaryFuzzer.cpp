// Reads arbitrary bytes as each binary payload a device sends; whatever reads must write back to the
// same bytes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "contracts/TerminalFraming.h"
#include "contracts/UploadEnvelope.h"

using namespace qv::contracts;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (const auto chunk = TransferChunkDTO::decode(bytes)) {
    if (chunk->encoded().span().size() != size || !std::equal(bytes.begin(), bytes.end(), chunk->encoded().begin()))
      std::abort();
  }
  if (const auto envelope = UploadChunkEnvelope::decode(bytes)) {
    const qv::Bytes again = envelope->encoded();
    if (again.size() != size || !std::equal(bytes.begin(), bytes.end(), again.begin())) std::abort();
  }
  if (const auto frame = TerminalOutputFraming::decode(bytes)) {
    const qv::Bytes again = TerminalOutputFraming::encode(frame->sequence, frame->truncatedBefore, frame->isHistory,
                                                          frame->bytes.span());
    if (again.size() != size) std::abort();
  }
  if (const auto secret = TerminalSecretFraming::decode(bytes)) {
    if (secret->secret.size() + TerminalSecretFraming::headerLength != size) std::abort();
  }
  return 0;
}
