// Feeds arbitrary text to the invitation reader: nothing may crash, and an invitation that reads must
// write back to a text that reads to the same invitation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "SecurityKit/Pairing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto invitation = qv::security::PairingInvitation::decode(text);
  if (!invitation) return 0;
  (void)invitation->identifier();
  const auto again = invitation->encoded();
  if (!again) return 0;  // text that is not UTF-8 does not write back
  const auto reread = qv::security::PairingInvitation::decode(*again);
  if (!reread || reread->secret != invitation->secret || reread->endpoint != invitation->endpoint ||
      reread->rendezvous != invitation->rendezvous)
    std::abort();
  return 0;
}
