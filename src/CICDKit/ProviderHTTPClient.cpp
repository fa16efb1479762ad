// The authorised client of one CI account over the shared transport.
#include "CICDKit/ProviderHTTPClient.h"

#include <algorithm>
#include <system_error>

#include "core/Text.h"

namespace qv::cicd {
namespace {

namespace failure = domain::CIProviderFailureCase;
using Failure = domain::CIProviderFailure;
using std::unexpected;

constexpr std::string_view userAgent = "Tallowmere";

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Every byte outside `keep` as "%XX".
template <class Keep>
std::string percentEncoded(std::string_view text, Keep keep) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (keep(byte)) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(digits[byte >> 4]);
      out.push_back(digits[byte & 0xF]);
    }
  }
  return out;
}

bool isSubDelimiter(unsigned char c) {
  return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' ||
         c == ',' || c == ';' || c == '=';
}

// What a path segment keeps unescaped, "/" separating segments.
bool pathKeeps(unsigned char c) {
  return isUnreserved(c) || isSubDelimiter(c) || c == ':' || c == '@' || c == '/';
}
// What a query item's name or value keeps: "&", "=" and "+" would change its meaning.
bool queryItemKeeps(unsigned char c) {
  return isUnreserved(c) || c == '!' || c == '$' || c == '\'' || c == '(' || c == ')' || c == '*' ||
         c == ',' || c == ';' || c == ':' || c == '@' || c == '/' || c == '?';
}

std::string hostOf(const domain::Url& url) {
  return url.host().value_or("");
}

std::uint64_t effectivePort(const domain::Url& url) {
  if (const auto port = url.port()) return *port;
  return qv::text::lower(url.scheme().value_or("")) == "http" ? 80 : 443;
}

bool isHttps(const domain::Url& url) {
  return qv::text::lower(url.scheme().value_or("")) == "https";
}

bool isRedirect(std::int64_t status) {
  return status >= 300 && status <= 399;
}

std::string cacheKey(const domain::Url& url) {
  return "GET " + url.text().value_or("");
}

std::string tokenText(const qv::SecretBytes& token) {
  const auto bytes = token.reveal();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

HeaderMap authorizationHeaders(std::string_view token, const CIAuthorizationStyle& style) {
  return std::visit(qv::overloaded{
                        [&](const CIAuthorizationStyleCase::bearer&) {
                          return HeaderMap{{"Authorization", "Bearer " + std::string(token)}};
                        },
                        [&](const CIAuthorizationStyleCase::privateToken&) {
                          return HeaderMap{{"PRIVATE-TOKEN", std::string(token)}};
                        },
                        [&](const CIAuthorizationStyleCase::basic& basic) {
                          const auto pair = qv::Bytes::fromText(basic.user + ":" + std::string(token));
                          return HeaderMap{{"Authorization", "Basic " + qv::base64Encode(pair.span())}};
                        },
                    },
                    style);
}

std::string formEncoded(const QueryItems& items) {
  std::string out;
  for (const auto& [name, value] : items) {
    if (!out.empty()) out.push_back('&');
    out += percentEncoded(name, isUnreserved);
    out.push_back('=');
    out += percentEncoded(value.value_or(""), isUnreserved);
  }
  return out;
}

std::string encodedSegment(std::string_view text) { return percentEncoded(text, isUnreserved); }

std::string encodedPathPieces(std::string_view path) {
  std::string out;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    if (end > start) {
      if (!out.empty()) out.push_back('/');
      out += percentEncoded(path.substr(start, end - start), isUnreserved);
    }
    start = end + 1;
  }
  return out;
}

ProviderHTTPClient::ProviderHTTPClient(domain::CIAccount account, std::shared_ptr<HTTPTransport> transport,
                                       std::shared_ptr<CITokenSource> tokens,
                                       CIAuthorizationStyle authorization, HeaderMap headers, NowFunction now)
    : account_(std::move(account)),
      transport_(std::move(transport)),
      tokens_(std::move(tokens)),
      authorization_(std::move(authorization)),
      commonHeaders_(std::move(headers)),
      now_(std::move(now)) {
  commonHeaders_.try_emplace("User-Agent", userAgent);
}

std::optional<qv::Timestamp> ProviderHTTPClient::activeRateLimit() const {
  std::lock_guard guard(lock_);
  if (rateLimitedUntil_ && *rateLimitedUntil_ > now_()) return rateLimitedUntil_;
  return std::nullopt;
}

std::expected<domain::Url, Failure> ProviderHTTPClient::makeURL(std::string_view path,
                                                                const QueryItems& query) const {
  const auto malformed = [&] {
    return unexpected(Failure{failure::malformedResponse{"malformed request URL: " + std::string(path)}});
  };
  domain::Url url = account_.apiRoot;
  std::string joined = url.rawPath();
  if (!joined.ends_with('/')) joined.push_back('/');
  joined += path.find('%') != std::string_view::npos ? std::string(path) : percentEncoded(path, pathKeeps);
  url.setRawPath(std::move(joined));
  if (!query.empty()) {
    std::string text;
    for (const auto& [name, value] : query) {
      if (!text.empty()) text.push_back('&');
      text += percentEncoded(name, queryItemKeeps);
      if (value) text += "=" + percentEncoded(*value, queryItemKeeps);
    }
    url.setRawQuery(std::move(text));
  }
  const auto text = url.text();
  if (!text) return malformed();
  auto parsed = domain::Url::parse(*text);
  if (!parsed) return malformed();
  return std::move(*parsed);
}

bool ProviderHTTPClient::isAPIOrigin(const domain::Url& url) const {
  return isHttps(url) && hostOf(url) == hostOf(account_.apiRoot) &&
         effectivePort(url) == effectivePort(account_.apiRoot);
}

Failure ProviderHTTPClient::unreachable() const {
  return failure::unreachable{hostOf(account_.apiRoot)};
}

ProviderResult<HeaderMap> ProviderHTTPClient::authorizedHeaders() {
  auto token = co_await tokens_->token(account_.id);
  // A token that cannot be had cannot be presented: the provider sees the account as unauthorised.
  if (!token) co_return unexpected(Failure{failure::unauthorized{}});
  HeaderMap headers = commonHeaders_;
  for (auto& [name, value] : authorizationHeaders(tokenText(*token), authorization_))
    headers.insert_or_assign(name, value);
  co_return headers;
}

namespace {

Failure transportFailure(const CICDTransportFailure& error, Failure otherwise) {
  if (error.kind == TransportFailureKind::tooLarge) return failure::tooLarge{error.bytes};
  return otherwise;
}

}  // namespace

ProviderResult<HTTPResponse> ProviderHTTPClient::perform(HTTPRequest request) {
  if (const auto until = activeRateLimit()) co_return unexpected(Failure{failure::rateLimited{until}});
  if (!isAPIOrigin(request.url)) co_return unexpected(Failure{failure::disallowedHost{hostOf(request.url)}});
  // g++ 12: arguments that are temporaries (a defaulted one included) are bound to locals before an await.
  concurrency::CancelToken uncancelled;
  auto answer = co_await transport_->send(std::move(request), uncancelled);
  if (!answer) co_return unexpected(transportFailure(answer.error(), unreachable()));
  co_return std::move(*answer);
}

ProviderResult<HTTPResponse> ProviderHTTPClient::performDownload(HTTPRequest request,
                                                                 std::filesystem::path destination,
                                                                 DownloadProgressHandler progress) {
  if (const auto until = activeRateLimit()) co_return unexpected(Failure{failure::rateLimited{until}});
  if (!isAPIOrigin(request.url)) co_return unexpected(Failure{failure::disallowedHost{hostOf(request.url)}});
  concurrency::CancelToken uncancelled;
  auto answer = co_await transport_->download(std::move(request), std::move(destination), std::move(progress),
                                              uncancelled);
  if (!answer) co_return unexpected(transportFailure(answer.error(), unreachable()));
  co_return std::move(*answer);
}

std::expected<void, Failure> ProviderHTTPClient::validateAnswer(const HTTPResponse& answer) {
  auto validation = validate(ProviderAnswer{answer.status(), answer.headers(), answer.body()}, now_());
  if (validation.rateLimitedUntil) {
    std::lock_guard guard(lock_);
    rateLimitedUntil_ = validation.rateLimitedUntil;
  }
  return validation.outcome;
}

void ProviderHTTPClient::remember(const std::string& key, std::string etag, const qv::Bytes& body,
                                  const HeaderMap& headers) {
  std::lock_guard guard(lock_);
  cache_.insert_or_assign(key, CacheEntry{std::move(etag), body, headers, ++clock_});
  while (cache_.size() > cacheLimit) {
    const auto oldest =
        std::ranges::min_element(cache_, {}, [](const auto& entry) { return entry.second.usedAt; });
    cache_.erase(oldest);
  }
}

ProviderResult<ProviderPayload> ProviderHTTPClient::get(std::string path, QueryItems query,
                                                        HeaderMap extraHeaders, bool useCache) {
  auto url = makeURL(path, query);
  if (!url) co_return unexpected(url.error());
  auto headers = co_await authorizedHeaders();
  if (!headers) co_return unexpected(headers.error());
  for (auto& [name, value] : extraHeaders) headers->insert_or_assign(name, value);
  const auto key = cacheKey(*url);
  if (useCache) {
    std::lock_guard guard(lock_);
    if (const auto found = cache_.find(key); found != cache_.end())
      headers->insert_or_assign("If-None-Match", found->second.etag);
  }
  HTTPRequest request{"GET", std::move(*url), std::move(*headers), std::nullopt};
  auto answer = co_await perform(std::move(request));
  if (!answer) co_return unexpected(answer.error());
  if (answer->status() == 304) {
    std::lock_guard guard(lock_);
    if (const auto found = cache_.find(key); found != cache_.end()) {
      found->second.usedAt = ++clock_;
      co_return ProviderPayload{found->second.body, found->second.headers, true};
    }
  }
  if (auto valid = validateAnswer(*answer); !valid) co_return unexpected(valid.error());
  if (useCache)
    if (auto etag = answer->header("etag"))
      remember(key, std::move(*etag), answer->body(), answer->headers());
  co_return ProviderPayload{answer->takeBody(), answer->headers(), false};
}

ProviderResult<ProviderPayload> ProviderHTTPClient::exchange(HTTPRequest request, bool acceptRedirect) {
  auto answer = co_await perform(std::move(request));
  if (!answer) co_return unexpected(answer.error());
  if (!(acceptRedirect && isRedirect(answer->status())))
    if (auto valid = validateAnswer(*answer); !valid) co_return unexpected(valid.error());
  co_return ProviderPayload{answer->takeBody(), answer->headers(), false};
}

namespace {

HTTPRequest withBody(std::string method, domain::Url url, HeaderMap headers, std::optional<qv::Bytes> body,
                     std::string_view contentType) {
  if (body) headers.insert_or_assign("Content-Type", std::string(contentType));
  return HTTPRequest{std::move(method), std::move(url), std::move(headers), std::move(body)};
}

}  // namespace

ProviderResult<ProviderPayload> ProviderHTTPClient::post(std::string path, QueryItems query,
                                                         std::optional<qv::Bytes> body, bool acceptRedirect) {
  auto url = makeURL(path, query);
  if (!url) co_return unexpected(url.error());
  auto headers = co_await authorizedHeaders();
  if (!headers) co_return unexpected(headers.error());
  auto request = withBody("POST", std::move(*url), std::move(*headers), std::move(body), "application/json");
  co_return co_await exchange(std::move(request), acceptRedirect);
}

ProviderResult<ProviderPayload> ProviderHTTPClient::postForm(std::string path, QueryItems query,
                                                             QueryItems form, bool acceptRedirect) {
  auto url = makeURL(path, query);
  if (!url) co_return unexpected(url.error());
  auto headers = co_await authorizedHeaders();
  if (!headers) co_return unexpected(headers.error());
  auto request = withBody("POST", std::move(*url), std::move(*headers),
                          qv::Bytes::fromText(formEncoded(form)), "application/x-www-form-urlencoded");
  co_return co_await exchange(std::move(request), acceptRedirect);
}

ProviderResult<ProviderPayload> ProviderHTTPClient::put(std::string path, QueryItems query,
                                                        std::optional<qv::Bytes> body) {
  auto url = makeURL(path, query);
  if (!url) co_return unexpected(url.error());
  auto headers = co_await authorizedHeaders();
  if (!headers) co_return unexpected(headers.error());
  auto request = withBody("PUT", std::move(*url), std::move(*headers), std::move(body), "application/json");
  co_return co_await exchange(std::move(request), false);
}

ProviderResult<ProviderPayload> ProviderHTTPClient::patch(std::string path, std::optional<qv::Bytes> body) {
  auto url = makeURL(path, {});
  if (!url) co_return unexpected(url.error());
  auto headers = co_await authorizedHeaders();
  if (!headers) co_return unexpected(headers.error());
  auto request = withBody("PATCH", std::move(*url), std::move(*headers), std::move(body), "application/json");
  co_return co_await exchange(std::move(request), false);
}

ProviderResult<ProviderPayload> ProviderHTTPClient::graphQL(domain::Url url, qv::Bytes body) {
  auto headers = co_await authorizedHeaders();
  if (!headers) co_return unexpected(headers.error());
  auto request = withBody("POST", std::move(url), std::move(*headers), std::move(body), "application/json");
  co_return co_await exchange(std::move(request), false);
}

ProviderResult<std::optional<std::int64_t>> ProviderHTTPClient::contentLength(std::string path) {
  auto url = makeURL(path, {});
  if (!url) co_return unexpected(url.error());
  auto headers = co_await authorizedHeaders();
  if (!headers) co_return unexpected(headers.error());
  HTTPRequest request{"HEAD", std::move(*url), std::move(*headers), std::nullopt};
  auto answer = co_await perform(std::move(request));
  if (!answer) co_return unexpected(answer.error());
  if (auto valid = validateAnswer(*answer); !valid) co_return unexpected(valid.error());
  const auto length = answer->header("content-length");
  co_return length ? headerInteger(*length) : std::nullopt;
}

ProviderResult<HTTPRequest> ProviderHTTPClient::redirectRequest(const HTTPResponse& answer,
                                                                const domain::Url& origin) {
  const auto location = answer.header("location");
  if (!location) co_return unexpected(Failure{failure::malformedResponse{"redirect without a location"}});
  auto target = origin.resolve(*location);
  if (!target || !target->text())
    co_return unexpected(Failure{failure::malformedResponse{"redirect without a location"}});
  if (!isHttps(*target))
    co_return unexpected(Failure{failure::disallowedHost{target->host().value_or(*location)}});
  HeaderMap headers = commonHeaders_;
  // The token goes only back to the API root's scheme, host and port.
  if (isAPIOrigin(*target)) {
    auto authorized = co_await authorizedHeaders();
    if (!authorized) co_return unexpected(authorized.error());
    headers = std::move(*authorized);
  }
  co_return HTTPRequest{"GET", std::move(*target), std::move(headers), std::nullopt};
}

ProviderResult<HTTPResponse> ProviderHTTPClient::getRange(std::string path, QueryItems query,
                                                          std::optional<std::int64_t> offset,
                                                          std::int64_t redirectBudget) {
  auto url = makeURL(path, query);
  if (!url) co_return unexpected(url.error());
  auto headers = co_await authorizedHeaders();
  if (!headers) co_return unexpected(headers.error());
  std::optional<std::string> range;
  if (offset && *offset > 0) {
    range = "bytes=" + std::to_string(*offset) + "-";
    headers->insert_or_assign("Range", *range);
  }
  const domain::Url origin = *url;
  HTTPRequest request{"GET", std::move(*url), std::move(*headers), std::nullopt};
  auto answer = co_await perform(std::move(request));
  if (!answer) co_return unexpected(answer.error());
  concurrency::CancelToken uncancelled;
  for (std::int64_t followed = 0; isRedirect(answer->status()) && followed < redirectBudget; ++followed) {
    auto next = co_await redirectRequest(*answer, origin);
    if (!next) co_return unexpected(next.error());
    if (range) next->headers.insert_or_assign("Range", *range);
    const auto host = hostOf(next->url);
    auto followedAnswer = co_await transport_->send(std::move(*next), uncancelled);
    if (!followedAnswer)
      co_return unexpected(transportFailure(followedAnswer.error(), failure::unreachable{host}));
    answer = std::move(*followedAnswer);
  }
  if (auto valid = validateAnswer(*answer); !valid) co_return unexpected(valid.error());
  co_return std::move(*answer);
}

ProviderResult<void> ProviderHTTPClient::download(std::string path, std::filesystem::path destination,
                                                  QueryItems query, DownloadProgressHandler progress,
                                                  std::int64_t redirectBudget) {
  auto url = makeURL(path, query);
  if (!url) co_return unexpected(url.error());
  auto headers = co_await authorizedHeaders();
  if (!headers) co_return unexpected(headers.error());
  const domain::Url origin = *url;
  HTTPRequest request{"GET", std::move(*url), std::move(*headers), std::nullopt};
  auto answer = co_await performDownload(std::move(request), destination, progress);
  concurrency::CancelToken uncancelled;
  if (!answer) co_return unexpected(answer.error());
  for (std::int64_t followed = 0;; ++followed) {
    if (!isRedirect(answer->status())) {
      auto valid = validateAnswer(*answer);
      if (!valid) {
        std::error_code ignored;
        std::filesystem::remove(destination, ignored);
      }
      co_return valid;
    }
    if (followed >= redirectBudget) {
      std::error_code ignored;
      std::filesystem::remove(destination, ignored);
      co_return unexpected(Failure{failure::malformedResponse{"too many redirects"}});
    }
    auto next = co_await redirectRequest(*answer, origin);
    if (!next) co_return unexpected(next.error());
    const auto host = hostOf(next->url);
    auto followedAnswer = co_await transport_->download(std::move(*next), destination, progress, uncancelled);
    if (!followedAnswer)
      co_return unexpected(transportFailure(followedAnswer.error(), failure::unreachable{host}));
    answer = std::move(*followedAnswer);
  }
}

}  // namespace qv::cicd
