// The reply helpers the review providers share.
#include "CICDKit/reviews/CodeReviewProvider.h"

#include "CICDKit/gitlab/GitLabGraphQL.h"
#include "CICDKit/reviews/WholeNumber.h"
#include "core/Text.h"

namespace qv::cicd {

namespace {

// The value of the first "page" item of the link's query, when it reads.
std::optional<std::optional<std::int64_t>> pageOfLink(std::string_view piece) {
  const auto open = piece.find('<');
  const auto close = piece.find('>');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  const auto url = domain::Url::parse(piece.substr(open + 1, close - open - 1));
  if (!url || !url->rawQuery()) return std::nullopt;
  for (const auto& [name, value] : url->queryItems()) {
    if (name != "page") continue;
    if (!value) return std::nullopt;
    if (value->empty()) return std::optional<std::int64_t>{};
    return wholeNumber(*value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> graphQLFailure(const qv::Bytes& body, std::string_view payloadField) {
  const auto bytes = body.span();
  return gitlab::graphQLFailure(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                payloadField);
}

std::optional<std::int64_t> nextPageFromLink(const std::optional<std::string>& link) {
  if (!link) return std::nullopt;
  std::string_view rest = *link;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const auto piece = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if (piece.find("rel=\"next\"") == std::string_view::npos) continue;
    if (auto page = pageOfLink(piece)) return *page;
  }
  return std::nullopt;
}

std::optional<std::string> headerValue(std::string_view name, const HeaderMap& headers) {
  const auto wanted = qv::text::lower(name);
  for (const auto& [key, value] : headers)
    if (qv::text::lower(key) == wanted) return value;
  return std::nullopt;
}

std::optional<domain::Url> httpsURL(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto url = domain::Url::parse(*text);
  if (!url || !url->scheme() || qv::text::lower(*url->scheme()) != "https") return std::nullopt;
  return url;
}

domain::CIProviderFailure graphQLMutationFailure(std::string message) {
  return domain::CIProviderFailureCase::providerFailure{200, std::move(message)};
}

}  // namespace qv::cicd
