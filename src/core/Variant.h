// Helpers for tagged unions written as std::variant of small case structs.
#pragma once

#include <string_view>
#include <variant>

namespace qv {

template <class... Handlers>
struct overloaded : Handlers... {
  using Handlers::operator()...;
};
template <class... Handlers>
overloaded(Handlers...) -> overloaded<Handlers...>;

template <class Case, class... Cases>
constexpr bool is(const std::variant<Cases...>& value) {
  return std::holds_alternative<Case>(value);
}

template <class Case, class... Cases>
constexpr const Case* as(const std::variant<Cases...>& value) {
  return std::get_if<Case>(&value);
}

template <class Case, class... Cases>
constexpr Case* as(std::variant<Cases...>& value) {
  return std::get_if<Case>(&value);
}

}  // namespace qv

// A payload-less case of a tagged union, named like the cases the coder writes in single-key form.
#define QV_UNIT_CASE(name)                                      \
  struct name {                                                 \
    static constexpr std::string_view caseName = #name;         \
    friend bool operator==(const name&, const name&) = default; \
  };
