// Small pieces every CI provider uses: times and texts of the services' answers, request bodies, and the
// answer to operations a service does not offer.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/Bytes.h"
#include "core/CoderFwd.h"
#include "core/Time.h"
#include "domain/CIProviderFailure.h"
#include "domain/CIRun.h"

namespace qv::cicd {

// The creation time of a run whose service names none: 0001-01-01 as the rest of the agent writes it.
inline constexpr qv::Timestamp distantPast = qv::timestampFromMicroseconds(-62'135'769'600'000'000);

// A service's time text read with parseProviderTimestamp; none when absent or unreadable.
std::optional<qv::Timestamp> timestampOf(const std::optional<std::string>& text);
std::optional<std::string_view> viewOf(const std::optional<std::string>& text);
// Bytes shown as text, invalid UTF-8 replaced with U+FFFD.
std::string shownText(const qv::Bytes& body);
// unsupportedAction, sending nothing.
std::unexpected<domain::CIProviderFailure> unsupported();
// A decimal 64-bit integer with an optional leading "+" or "-", nothing else around it.
std::optional<std::int64_t> decimalInteger(std::string_view text);
// The one job standing for a whole build (its id is the run's), named `name`, with the run's status and
// times.
domain::CIJob wholeBuildJob(const domain::CIRun& run, const domain::CIAccountID& account, std::string name);
// A log read's failure as the caller sees it: notFound while the job is queued or running means the log
// is not there yet.
std::unexpected<domain::CIProviderFailure> logFailure(domain::CIProviderFailure failure, domain::CIStatus status);
// A compact JSON request body.
std::expected<qv::Bytes, domain::CIProviderFailure> jsonBody(const qv::Json& json);

}  // namespace qv::cicd
