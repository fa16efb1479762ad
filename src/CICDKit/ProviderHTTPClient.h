// The authorised HTTP client of one CI account: URLs under the API root, the token in the provider's header
// form, https to the API host only, an entity-tag cache, a rate-limit gate, redirects followed for ranged
// reads and downloads only, and answers turned into provider failures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "CICDKit/HTTPTransport.h"
#include "CICDKit/PipelineProvider.h"
#include "CICDKit/ResponseValidation.h"
#include "CICDKit/TokenStore.h"

namespace qv::cicd {

namespace CIAuthorizationStyleCase {
// "Authorization: Bearer <token>".
struct bearer {
  friend bool operator==(const bearer&, const bearer&) = default;
};
// "PRIVATE-TOKEN: <token>".
struct privateToken {
  friend bool operator==(const privateToken&, const privateToken&) = default;
};
// "Authorization: Basic <base64 of user:token>".
struct basic {
  std::string user;
  friend bool operator==(const basic&, const basic&) = default;
};
}  // namespace CIAuthorizationStyleCase

using CIAuthorizationStyle =
    std::variant<CIAuthorizationStyleCase::bearer, CIAuthorizationStyleCase::privateToken,
                 CIAuthorizationStyleCase::basic>;

// Name and optional value, in order.
using QueryItems = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct ProviderPayload {
  qv::Bytes body;
  HeaderMap headers;
  // A 304 answered from the cache: body and headers are the cached ones.
  bool isNotModified = false;
  friend bool operator==(const ProviderPayload&, const ProviderPayload&) = default;
};

HeaderMap authorizationHeaders(std::string_view token, const CIAuthorizationStyle& style);
// name=value pairs joined by "&", everything but ASCII letters, digits and "-._~" percent-encoded.
std::string formEncoded(const QueryItems& items);
// One path segment: everything but ASCII letters, digits and "-._~" percent-encoded, "/" included.
std::string encodedSegment(std::string_view text);
// Each "/"-separated piece percent-encoded as formEncoded does, the "/" between them kept; empty pieces
// dropped. The result holds "%" whenever a piece needed encoding, so the client takes it as encoded.
std::string encodedPathPieces(std::string_view path);

// Every operation fetches the token anew. State changes are made under one lock, never held across a
// suspension, so two operations may interleave only at their awaits.
class ProviderHTTPClient {
 public:
  static constexpr std::size_t cacheLimit = 64;

  // A "User-Agent" of the provider's own is added unless `headers` holds one.
  ProviderHTTPClient(domain::CIAccount account, std::shared_ptr<HTTPTransport> transport,
                     std::shared_ptr<CITokenSource> tokens, CIAuthorizationStyle authorization,
                     HeaderMap headers, NowFunction now);

  const domain::CIAccount& account() const { return account_; }
  const HeaderMap& commonHeaders() const { return commonHeaders_; }
  const CIAuthorizationStyle& authorization() const { return authorization_; }
  // The deadline of the last rate limit while it lies ahead.
  std::optional<qv::Timestamp> activeRateLimit() const;
  // The request URL of a path under the API root (no leading "/"); a path holding "%" is taken as encoded.
  std::expected<domain::Url, domain::CIProviderFailure> makeURL(std::string_view path,
                                                                const QueryItems& query) const;

  ProviderResult<ProviderPayload> get(std::string path, QueryItems query = {}, HeaderMap extraHeaders = {},
                                      bool useCache = false);
  // With acceptRedirect a 3xx answer comes back unvalidated.
  ProviderResult<ProviderPayload> post(std::string path, QueryItems query, std::optional<qv::Bytes> body,
                                       bool acceptRedirect = false);
  ProviderResult<ProviderPayload> postForm(std::string path, QueryItems query, QueryItems form,
                                           bool acceptRedirect = false);
  ProviderResult<ProviderPayload> put(std::string path, QueryItems query, std::optional<qv::Bytes> body);
  ProviderResult<ProviderPayload> patch(std::string path, std::optional<qv::Bytes> body);
  ProviderResult<ProviderPayload> graphQL(domain::Url url, qv::Bytes body);
  // Follows up to `redirectBudget` redirects; "Range: bytes=<offset>-" for an offset above 0.
  ProviderResult<HTTPResponse> getRange(std::string path, QueryItems query,
                                        std::optional<std::int64_t> offset, std::int64_t redirectBudget);
  // The body lands in the destination; one redirect more than the budget fails and removes it.
  ProviderResult<void> download(std::string path, std::filesystem::path destination, QueryItems query,
                                DownloadProgressHandler progress, std::int64_t redirectBudget);
  ProviderResult<std::optional<std::int64_t>> contentLength(std::string path);

 private:
  struct CacheEntry {
    std::string etag;
    qv::Bytes body;
    HeaderMap headers;
    std::int64_t usedAt = 0;
  };

  ProviderResult<HeaderMap> authorizedHeaders();
  // The gate, the host check and the transport's failures mapped; the answer unvalidated.
  ProviderResult<HTTPResponse> perform(HTTPRequest request);
  ProviderResult<HTTPResponse> performDownload(HTTPRequest request, std::filesystem::path destination,
                                               DownloadProgressHandler progress);
  // The follow-up request of a 3xx answer, with the token only when it goes back to the API root's origin.
  ProviderResult<HTTPRequest> redirectRequest(const HTTPResponse& answer, const domain::Url& origin);
  ProviderResult<ProviderPayload> exchange(HTTPRequest request, bool acceptRedirect);
  std::expected<void, domain::CIProviderFailure> validateAnswer(const HTTPResponse& answer);
  void remember(const std::string& key, std::string etag, const qv::Bytes& body, const HeaderMap& headers);
  bool isAPIOrigin(const domain::Url& url) const;
  domain::CIProviderFailure unreachable() const;

  const domain::CIAccount account_;
  const std::shared_ptr<HTTPTransport> transport_;
  const std::shared_ptr<CITokenSource> tokens_;
  const CIAuthorizationStyle authorization_;
  HeaderMap commonHeaders_;
  const NowFunction now_;

  mutable std::mutex lock_;
  std::map<std::string, CacheEntry> cache_;
  std::int64_t clock_ = 0;
  std::optional<qv::Timestamp> rateLimitedUntil_;
};

}  // namespace qv::cicd
