// The loading of one value that can fail, keeping a loaded value visible while it reloads.
#pragma once

#include <optional>
#include <utility>
#include <variant>

namespace qv::domain {

template <class Value, class Failure>
struct LoadState {
  struct idle {
    friend bool operator==(const idle&, const idle&) = default;
  };
  struct loading {
    friend bool operator==(const loading&, const loading&) = default;
  };
  struct loaded {
    Value value;
    friend bool operator==(const loaded&, const loaded&) = default;
  };
  struct failed {
    Failure failure;
    friend bool operator==(const failed&, const failed&) = default;
  };

  std::variant<idle, loading, loaded, failed> state;

  std::optional<Value> value() const {
    if (auto current = std::get_if<loaded>(&state)) return current->value;
    return std::nullopt;
  }
  std::optional<Failure> failure() const {
    if (auto current = std::get_if<failed>(&state)) return current->failure;
    return std::nullopt;
  }
  bool isLoading() const { return std::holds_alternative<loading>(state); }

  // A loaded value stays while it reloads.
  void beginLoading() {
    if (!std::holds_alternative<loaded>(state)) state = loading{};
  }
  void finish(Value value) { state = loaded{std::move(value)}; }
  // A failure never hides a loaded value; reports whether the state changed to failed.
  bool fail(Failure failure) {
    if (std::holds_alternative<loaded>(state)) return false;
    state = failed{std::move(failure)};
    return true;
  }

  friend bool operator==(const LoadState&, const LoadState&) = default;
};

}  // namespace qv::domain
