// Error conventions shared by every module: expected values, TRY, preconditions and error descriptions.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// A broken precondition is a programming error: stop at once, without a message.
#define QV_PRECONDITION(condition) \
  do {                             \
    if (!(condition)) [[unlikely]] \
      std::abort();                \
  } while (false)

// Unwraps a std::expected or returns its error from the enclosing function. Only for ordinary
// functions: g++ 12 cannot compile co_await inside a statement expression, so coroutines use
// QV_CO_TRY below.
#define QV_TRY(expression)                                        \
  __extension__({                                                 \
    auto&& qv_try_result = (expression);                          \
    if (!qv_try_result) [[unlikely]]                              \
      return ::std::unexpected(std::move(qv_try_result).error()); \
    std::move(qv_try_result).value();                             \
  })

// Same as QV_TRY for an expected<void, E>, or where the value is not needed.
#define QV_TRY_VOID(expression)                                   \
  do {                                                            \
    auto&& qv_try_result = (expression);                          \
    if (!qv_try_result) [[unlikely]]                              \
      return ::std::unexpected(std::move(qv_try_result).error()); \
  } while (false)

// The statement form for coroutines: declares `declaration` (say `auto reply`) from the value of
// `expression`, which may hold a co_await, or co_returns its error.
//   QV_CO_TRY(auto reply, co_await router->request(message));
#define QV_CO_TRY(declaration, expression) \
  QV_CO_TRY_(declaration, expression, QV_CO_TRY_NAME(__LINE__))
#define QV_CO_TRY_NAME(line) QV_CO_TRY_NAME_(line)
#define QV_CO_TRY_NAME_(line) qv_co_try_result_##line
#define QV_CO_TRY_(declaration, expression, result)            \
  auto result = (expression);                                  \
  if (!result) [[unlikely]]                                    \
    co_return ::std::unexpected(std::move(result).error());    \
  declaration = std::move(result).value()

// Same as QV_CO_TRY for an expected<void, E>, or where the value is not needed.
#define QV_CO_TRY_VOID(expression)                                   \
  do {                                                               \
    auto qv_co_try_result = (expression);                            \
    if (!qv_co_try_result) [[unlikely]]                              \
      co_return ::std::unexpected(std::move(qv_co_try_result).error()); \
  } while (false)

namespace qv {

// What a log line may say about an error: its type, domain and code, never its message. Error types
// describe themselves by providing `ErrorInfo errorInfo(const E&)` found by argument-dependent lookup.
struct ErrorInfo {
  std::string typeName;
  std::string domain;
  std::int64_t code = 0;
  // The error this one wraps, described the same way (at most two levels are shown).
  std::optional<std::string> underlying;
};

// "TypeName (domain) code" for one error description, then " ← " and the underlying one if present.
std::string describe(const ErrorInfo& info);

// The demangled name of a type, for error descriptions.
std::string demangledTypeName(const char* mangledName);

}  // namespace qv
