// Opens arbitrary boxes with a fixed pair of devices: nothing may crash, and no box the fuzzer makes up
// may authenticate.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "SecurityKit/SealedPayloads.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::security;
  static const auto receiver = SoftwareKeyPair::generate();
  static const auto sender = SoftwareKeyPair::generate();
  const std::span<const std::uint8_t> input(data, size);
  if (SealedNotification(receiver).open(input, sender->agreementPublicKey().span())) std::abort();
  if (SealedSignal(receiver).open(input, sender->agreementPublicKey().span())) std::abort();
  // The input as a peer key: refused or usable, never a crash.
  (void)SealedSignal(receiver).seal(input.first(std::min<std::size_t>(size, 16)), input);
  return 0;
}
