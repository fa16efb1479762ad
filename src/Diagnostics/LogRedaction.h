// Errors described for a public log field: type, domain and code, never a message or user data.
#pragma once

#include <span>
#include <string>
#include <system_error>

#include "core/Error.h"

namespace qv::diagnostics {

struct LogRedaction {
  // "Type (domain) code", or "domain code" when the type adds nothing (it is the domain, or it is
  // unnamed); then " ← " and the underlying description when there is one.
  static std::string describe(const ErrorInfo& error);
  // A chain of errors, outermost first; at most three are shown, and each one's own `underlying`
  // text is not used.
  static std::string describe(std::span<const ErrorInfo> chain);
  // A system error number is the generic error object: its category and value.
  static std::string describe(const std::error_code& error);

  template <class E>
  requires requires(const E& error) {
    { errorInfo(error) } -> std::convertible_to<ErrorInfo>;
  }
  static std::string describe(const E& error) { return describe(errorInfo(error)); }
};

}  // namespace qv::diagnostics
