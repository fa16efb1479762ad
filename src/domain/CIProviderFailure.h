// The one failure of every CI provider operation and of the provider HTTP client. It carries no text of
// its own: whoever shows it maps the case to words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/Time.h"
#include "core/Variant.h"

namespace qv::domain {

namespace CIProviderFailureCase {
QV_UNIT_CASE(unauthorized)
// Valid credentials without the right; the scope the token lacks when the answer names it.
struct forbidden {
  static constexpr std::string_view caseName = "forbidden";
  std::optional<std::string> missingScope;
  friend bool operator==(const forbidden&, const forbidden&) = default;
};
// The request limit is used up until the reset time, when known.
struct rateLimited {
  static constexpr std::string_view caseName = "rateLimited";
  std::optional<qv::Timestamp> until;
  friend bool operator==(const rateLimited&, const rateLimited&) = default;
};
QV_UNIT_CASE(notFound)
QV_UNIT_CASE(logNotReadyYet)
QV_UNIT_CASE(unsupportedAction)
// The host of the account's API root; empty when it has none.
struct unreachable {
  static constexpr std::string_view caseName = "unreachable";
  std::string host;
  friend bool operator==(const unreachable&, const unreachable&) = default;
};
// The refused host or address text.
struct disallowedHost {
  static constexpr std::string_view caseName = "disallowedHost";
  std::string address;
  friend bool operator==(const disallowedHost&, const disallowedHost&) = default;
};
// A short description of what could not be used.
struct malformedResponse {
  static constexpr std::string_view caseName = "malformedResponse";
  std::string description;
  friend bool operator==(const malformedResponse&, const malformedResponse&) = default;
};
QV_UNIT_CASE(expired)
struct tooLarge {
  static constexpr std::string_view caseName = "tooLarge";
  std::int64_t bytes = 0;
  friend bool operator==(const tooLarge&, const tooLarge&) = default;
};
// Any other refusal: the provider's status code and message.
struct providerFailure {
  static constexpr std::string_view caseName = "providerFailure";
  std::int64_t code = 0;
  std::string message;
  friend bool operator==(const providerFailure&, const providerFailure&) = default;
};
}  // namespace CIProviderFailureCase

using CIProviderFailure =
    std::variant<CIProviderFailureCase::unauthorized, CIProviderFailureCase::forbidden,
                 CIProviderFailureCase::rateLimited, CIProviderFailureCase::notFound,
                 CIProviderFailureCase::logNotReadyYet, CIProviderFailureCase::unsupportedAction,
                 CIProviderFailureCase::unreachable, CIProviderFailureCase::disallowedHost,
                 CIProviderFailureCase::malformedResponse, CIProviderFailureCase::expired,
                 CIProviderFailureCase::tooLarge, CIProviderFailureCase::providerFailure>;

}  // namespace qv::domain
