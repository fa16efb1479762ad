// The mapping of provider answers to failures, and rate-limit deadlines.
#include "CICDKit/ResponseValidation.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/Coder.h"

namespace qv::cicd {
namespace {

namespace failure = domain::CIProviderFailureCase;

std::optional<std::string> headerOf(const HeaderMap& headers, std::string_view name) {
  const auto found = headers.find(std::string(name));
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

// C-locale floating point; the whole text, no leading white space.
std::optional<double> headerNumber(std::string_view text) {
  if (text.empty() || text.front() == ' ' || text.front() == '\t' || text.front() == '\n')
    return std::nullopt;
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

qv::Timestamp plusSeconds(qv::Timestamp base, double seconds) {
  return qv::saturatingAdd(base,
                           std::chrono::duration_cast<qv::Duration>(std::chrono::duration<double>(seconds)));
}

std::string_view standardText(std::int64_t status) {
  switch (status) {
    case 300:
      return "multiple choices";
    case 301:
      return "moved permanently";
    case 302:
      return "found";
    case 303:
      return "see other";
    case 304:
      return "not modified";
    case 305:
      return "use proxy";
    case 307:
      return "temporary redirect";
    case 308:
      return "permanent redirect";
    case 400:
      return "bad request";
    case 402:
      return "payment required";
    case 405:
      return "method not allowed";
    case 406:
      return "unacceptable";
    case 407:
      return "proxy authentication required";
    case 408:
      return "request timed out";
    case 409:
      return "conflict";
    case 411:
      return "length required";
    case 412:
      return "precondition failed";
    case 413:
      return "request too large";
    case 414:
      return "requested URL too long";
    case 415:
      return "unsupported media type";
    case 416:
      return "requested range not satisfiable";
    case 417:
      return "expectation failed";
    case 422:
      return "unprocessable entity";
    case 500:
      return "internal server error";
    case 501:
      return "unimplemented";
    case 502:
      return "bad gateway";
    case 503:
      return "service unavailable";
    case 504:
      return "gateway timed out";
    case 505:
      return "unsupported version";
    default:
      break;
  }
  if (status >= 100 && status < 200) return "informational";
  if (status >= 200 && status < 300) return "success";
  if (status >= 300 && status < 400) return "redirected";
  if (status >= 400 && status < 500) return "client error";
  if (status >= 500 && status < 600) return "server error";
  return "unknown";
}

}  // namespace

std::optional<std::int64_t> headerInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative) {
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<std::int64_t>(0 - magnitude);
  }
  if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::optional<qv::Timestamp> retryAfter(const HeaderMap& headers, qv::Timestamp now) {
  const auto value = headerOf(headers, "retry-after");
  if (!value) return std::nullopt;
  const auto seconds = headerNumber(*value);
  if (!seconds) return std::nullopt;
  return plusSeconds(now, *seconds);
}

std::optional<qv::Timestamp> rateLimitReset(const ProviderAnswer& answer, qv::Timestamp now) {
  auto remaining = headerOf(answer.headers, "x-ratelimit-remaining");
  if (!remaining) remaining = headerOf(answer.headers, "ratelimit-remaining");
  if (remaining && headerInteger(*remaining) == 0) {
    auto reset = headerOf(answer.headers, "x-ratelimit-reset");
    if (!reset) reset = headerOf(answer.headers, "ratelimit-reset");
    if (reset)
      if (const auto seconds = headerNumber(*reset)) return plusSeconds(qv::Timestamp{}, *seconds);
    if (const auto later = retryAfter(answer.headers, now)) return later;
    return plusSeconds(now, 60);
  }
  if (answer.status == 429) {
    if (const auto later = retryAfter(answer.headers, now)) return later;
    return plusSeconds(now, 60);
  }
  return std::nullopt;
}

std::optional<std::string> missingScope(const HeaderMap& headers) {
  for (const auto* name : {"x-accepted-github-permissions", "x-accepted-oauth-scopes"})
    if (auto value = headerOf(headers, name); value && !value->empty()) return value;
  const auto permission = headerOf(headers, "x-required-permission");
  if (!permission || permission->empty()) return std::nullopt;
  std::vector<std::string_view> pieces;
  std::string_view rest = *permission;
  while (!rest.empty()) {
    const auto dot = rest.find('.');
    const auto piece = rest.substr(0, dot);
    if (!piece.empty()) pieces.push_back(piece);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (pieces.size() < 3) return permission;
  return std::string(pieces[pieces.size() - 2]) + "/" + std::string(pieces.back());
}

std::string failureMessage(const ProviderAnswer& answer) {
  if (const auto json = qv::parseJson(answer.body.asText()); json && json->is_object()) {
    for (const auto* key : {"message", "error", "error_description"}) {
      const auto found = json->find(key);
      if (found != json->end() && found->is_string()) return found->get_ref<const qv::Json::string_t&>();
    }
  }
  return std::string(standardText(answer.status));
}

Validation validate(const ProviderAnswer& answer, qv::Timestamp now) {
  using Failure = domain::CIProviderFailure;
  const auto fail = [](Failure value) {
    return std::expected<void, Failure>(std::unexpect, std::move(value));
  };
  const auto status = answer.status;
  if (status >= 200 && status <= 299) return {{}, std::nullopt};
  if (status == 301 || status == 308 || status == 404) return {fail(failure::notFound{}), std::nullopt};
  if (status == 401) return {fail(failure::unauthorized{}), std::nullopt};
  if (status == 403 || status == 429) {
    if (const auto deadline = rateLimitReset(answer, now))
      return {fail(failure::rateLimited{*deadline}), deadline};
    if (status == 403) return {fail(failure::forbidden{missingScope(answer.headers)}), std::nullopt};
  }
  if (status == 410) return {fail(failure::expired{}), std::nullopt};
  return {fail(failure::providerFailure{status, failureMessage(answer)}), std::nullopt};
}

}  // namespace qv::cicd
