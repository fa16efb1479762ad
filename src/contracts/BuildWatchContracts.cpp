// The one-day cap of one-shot watches, the entrust checks and the stable activity identifiers.
#include "contracts/BuildWatchContracts.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

#include "core/Coder.h"
#include "core/Enum.h"
#include "core/Error.h"
#include "domain/CIProviderKind.h"
#include "domain/Url.h"

namespace qv::contracts {

qv::Timestamp WatchedRunDTO::followedUntil() const {
  return std::min(expiresAt, qv::saturatingAdd(watchedAt, longestFollow));
}

std::optional<ServiceErrorPayload> checkTrustRequest(const TrustBuildAccountRequest& request) {
  const auto refusal = [](std::string_view code) {
    return ServiceErrorPayload{std::string(code), std::string(BuildWatchErrorCode::domain), false, {}};
  };
  if (!qv::fromRaw<domain::CIProviderKind>(request.kind)) return refusal(BuildWatchErrorCode::unknownProvider);
  const auto root = domain::Url::parse(request.apiRoot);
  if (!root || root->scheme() != "https" || !root->host()) return refusal(BuildWatchErrorCode::malformedAPIRoot);
  if (request.token.empty()) return refusal(BuildWatchErrorCode::emptyToken);
  return std::nullopt;
}

qv::Uuid BuildActivitySubject::identifier(const qv::Uuid& account, std::string_view pipeline) {
  const auto text = "cicd:" + account.text() + ":" + std::string(pipeline);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // SHA-256 over memory cannot fail short of a broken crypto library.
  QV_PRECONDITION(EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) == 1);
  qv::Uuid identifier;
  std::copy_n(digest.begin(), identifier.bytes.size(), identifier.bytes.begin());
  return identifier;
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, WatchedPipelineDTO, WatchedRunDTO, TrustBuildAccountRequest, ForgetBuildAccountRequest,
    BuildWatchStateDTO)
