// The failure of one system call: its errno and the call's name, as a value.
#pragma once

#include <cerrno>
#include <string_view>
#include <system_error>

#include "core/Error.h"

namespace qv::platform::posix {

struct SystemError {
  // The errno value the call left.
  int code = 0;
  // The failed call's name ("open", "write", ...); a literal, never a path or other outside text.
  std::string_view call;

  std::error_code errorCode() const { return {code, std::generic_category()}; }

  friend bool operator==(const SystemError&, const SystemError&) = default;
};

template <class T>
using Result = std::expected<T, SystemError>;

// The errno just left by `call`.
inline SystemError lastError(std::string_view call) {
  return SystemError{errno, call};
}

inline qv::ErrorInfo errorInfo(const SystemError& error) {
  return qv::ErrorInfo{"SystemError", "posix", error.code, std::nullopt};
}

}  // namespace qv::platform::posix
