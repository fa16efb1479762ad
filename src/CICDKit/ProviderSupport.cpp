// Times, texts, bodies and the unsupported answer shared by the CI providers.
#include "CICDKit/ProviderSupport.h"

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

std::expected<qv::Bytes, domain::CIProviderFailure> jsonBody(const qv::Json& json) {
  auto text = qv::dumpJson(json);
  if (!text)
    return std::unexpected(
        domain::CIProviderFailure{domain::CIProviderFailureCase::malformedResponse{text.error().message}});
  return qv::Bytes::fromText(*text);
}

}  // namespace qv::cicd
