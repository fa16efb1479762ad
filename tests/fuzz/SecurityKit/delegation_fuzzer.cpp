// Feeds arbitrary bytes to the delegation reader and, for grants that read, to the validator against a
// trust store holding one issuer: nothing may crash and nothing forged may pass.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "SecurityKit/DelegationValidation.h"

namespace {

using namespace qv::security;

struct World {
  std::shared_ptr<const SoftwareKeyPair> issuerKeys = SoftwareKeyPair::generate();
  std::shared_ptr<TrustStore> store =
      std::make_shared<TrustStore>(std::make_shared<InMemoryTrustStorage>(), [] { return qv::Timestamp{}; });
  DelegationValidator validator{store, [] { return qv::Timestamp{}; }};

  World() {
    TrustedDevice issuer;
    issuer.id = deviceID(issuerKeys->signingPublicKey().span());
    issuer.signingPublicKey = issuerKeys->signingPublicKey();
    issuer.capabilities = CapabilitySet::all;
    (void)store->store(issuer);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  const auto delegation = decodeDelegation(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!delegation) return 0;
  (void)delegation->signedBytes();
  // No input signed by the issuer's key can come from the fuzzer.
  if (world.validator.validate(*delegation, delegation->subjectSigningKey.span())) std::abort();
  if (world.validator.validateIssuance(*delegation)) std::abort();
  return 0;
}
