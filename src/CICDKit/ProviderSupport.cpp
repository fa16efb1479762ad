// Times, texts, bodies and the unsupported answer shared by the CI providers.
#include "CICDKit/ProviderSupport.h"

#include <charconv>

#include "CICDKit/ProviderTimestamp.h"
#include "core/Coder.h"
#include "core/Text.h"

namespace qv::cicd {

std::optional<qv::Timestamp> timestampOf(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parseProviderTimestamp(std::string_view(*text));
}

std::optional<std::string_view> viewOf(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

std::string shownText(const qv::Bytes& body) {
  const auto bytes = body.span();
  return qv::text::sanitizeUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::unexpected<domain::CIProviderFailure> unsupported() {
  return std::unexpected(domain::CIProviderFailure{domain::CIProviderFailureCase::unsupportedAction{}});
}

std::optional<std::int64_t> decimalInteger(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

domain::CIJob wholeBuildJob(const domain::CIRun& run, const domain::CIAccountID& account, std::string name) {
  domain::CIJob job;
  job.id = domain::CIJobID{run.id.rawValue};
  job.runID = run.id;
  job.projectID = run.projectID;
  job.accountID = account;
  job.name = std::move(name);
  job.status = run.status;
  job.providerStatus = run.providerStatus;
  job.startedAt = run.startedAt;
  job.finishedAt = run.finishedAt;
  return job;
}

std::unexpected<domain::CIProviderFailure> logFailure(domain::CIProviderFailure failure, domain::CIStatus status) {
  if (std::holds_alternative<domain::CIProviderFailureCase::notFound>(failure) && domain::isActive(status))
    return std::unexpected(domain::CIProviderFailure{domain::CIProviderFailureCase::logNotReadyYet{}});
  return std::unexpected(std::move(failure));
}

std::expected<qv::Bytes, domain::CIProviderFailure> jsonBody(const qv::Json& json) {
  auto text = qv::dumpJson(json);
  if (!text)
    return std::unexpected(
        domain::CIProviderFailure{domain::CIProviderFailureCase::malformedResponse{text.error().message}});
  return qv::Bytes::fromText(*text);
}

}  // namespace qv::cicd
