// Manifest bodies and envelopes signed with test keys.
#pragma once

#include <cstdint>
#include <string>

#include "core/Bytes.h"
#include "support/TestSigningKey.h"

namespace qv::manifest::envelopes {

inline constexpr const char* stageKeyID = "stage-2025-03";

// A body of this version for a contour given as JSON text ("null" for none); `extra` adds members.
std::string body(std::int64_t version, const std::string& contour = R"("stage")",
                 const std::string& extra = "");
Bytes envelope(const std::string& keyID, const std::string& bodyText, const Bytes& signature);
Bytes signedEnvelope(const std::string& bodyText, const qv::test::TestSigningKey& key,
                     const std::string& keyID = stageKeyID);

}  // namespace qv::manifest::envelopes
