// Option sets over an unsigned raw value, in the manner of bit-flag sets; JSON form is the bare number.
#pragma once

#include <concepts>
#include <optional>
#include <utility>

namespace qv {

struct OptionSetTag {};

// CRTP base: `struct CapabilitySet : qv::OptionSet<CapabilitySet, std::uint32_t> { using OptionSet::OptionSet; };`
template <class Self, std::unsigned_integral Raw>
struct OptionSet : OptionSetTag {
  using RawValue = Raw;
  Raw rawValue{};

  constexpr OptionSet() = default;
  constexpr explicit OptionSet(Raw raw) : rawValue(raw) {}

  static constexpr Self fromRaw(Raw raw) { return Self(raw); }

  constexpr bool isEmpty() const { return rawValue == 0; }
  constexpr bool contains(const Self& other) const { return (rawValue & other.rawValue) == other.rawValue; }
  constexpr bool isSubset(const Self& other) const { return (rawValue & ~other.rawValue) == 0; }
  constexpr Self unite(const Self& other) const { return Self(static_cast<Raw>(rawValue | other.rawValue)); }
  constexpr Self intersection(const Self& other) const { return Self(static_cast<Raw>(rawValue & other.rawValue)); }
  constexpr Self symmetricDifference(const Self& other) const { return Self(static_cast<Raw>(rawValue ^ other.rawValue)); }
  constexpr Self subtracting(const Self& other) const { return Self(static_cast<Raw>(rawValue & ~other.rawValue)); }

  // (whether it was newly inserted, the member now in the set).
  constexpr std::pair<bool, Self> insert(const Self& member) {
    const bool wasThere = contains(member);
    rawValue = static_cast<Raw>(rawValue | member.rawValue);
    return {!wasThere, wasThere ? self().intersection(member) : member};
  }
  // The part of `member` that was in the set, or none when nothing of it was.
  constexpr std::optional<Self> remove(const Self& member) {
    const Self removed = self().intersection(member);
    rawValue = static_cast<Raw>(rawValue & ~member.rawValue);
    if (removed.isEmpty()) return std::nullopt;
    return removed;
  }
  // Inserts `member`; returns what of it was there before, or none.
  constexpr std::optional<Self> update(const Self& member) {
    const Self before = self().intersection(member);
    rawValue = static_cast<Raw>(rawValue | member.rawValue);
    if (before.isEmpty()) return std::nullopt;
    return before;
  }

  friend constexpr Self operator|(const Self& a, const Self& b) { return a.unite(b); }
  friend constexpr Self operator&(const Self& a, const Self& b) { return a.intersection(b); }
  friend constexpr Self operator^(const Self& a, const Self& b) { return a.symmetricDifference(b); }
  friend constexpr bool operator==(const Self& a, const Self& b) { return a.rawValue == b.rawValue; }

 private:
  constexpr const Self& self() const { return static_cast<const Self&>(*this); }
};

template <class T>
concept OptionSetType = std::derived_from<T, OptionSetTag> && requires { typename T::RawValue; };

}  // namespace qv
