// How a provider's answer becomes a provider failure, and the rate-limit deadlines answers announce.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/Bytes.h"
#include "core/Time.h"
#include "domain/CIProviderFailure.h"

namespace qv::cicd {

using HeaderMap = std::map<std::string, std::string>;

// One answer as validation reads it; header names lower-cased.
struct ProviderAnswer {
  std::int64_t status = 0;
  const HeaderMap& headers;
  const qv::Bytes& body;
};

struct Validation {
  std::expected<void, domain::CIProviderFailure> outcome;
  // A rate-limit deadline the answer announced, for the client to refuse requests until then.
  std::optional<qv::Timestamp> rateLimitedUntil;
};

// 2xx is accepted; every other status becomes its failure.
Validation validate(const ProviderAnswer& answer, qv::Timestamp now);
// The deadline of a spent quota (remaining 0) or of any 429; none otherwise.
std::optional<qv::Timestamp> rateLimitReset(const ProviderAnswer& answer, qv::Timestamp now);
// now plus the seconds of "retry-after"; none when absent or not a number (an HTTP date included).
std::optional<qv::Timestamp> retryAfter(const HeaderMap& headers, qv::Timestamp now);
// The permission the token lacks, as the provider's headers name it.
std::optional<std::string> missingScope(const HeaderMap& headers);
// The provider's error text from a JSON object body, else the standard text of the status.
std::string failureMessage(const ProviderAnswer& answer);

// A whole decimal integer: an optional sign and ASCII digits only, within 64 bits.
std::optional<std::int64_t> headerInteger(std::string_view text);

}  // namespace qv::cicd
