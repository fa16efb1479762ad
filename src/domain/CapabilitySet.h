// What a connected device may do: eleven capability bits in one 32-bit value.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "core/OptionSet.h"
#include "domain/ApprovalRisk.h"

namespace qv::domain {

// Bits 11 to 31 mean nothing, but a value holding them is kept and compared unchanged.
struct CapabilitySet : qv::OptionSet<CapabilitySet, std::uint32_t> {
  using OptionSet::OptionSet;

  static const CapabilitySet view;
  static const CapabilitySet rejectApprovals;
  static const CapabilitySet approveLowRisk;
  static const CapabilitySet approveMediumRisk;
  static const CapabilitySet approveHighRisk;
  static const CapabilitySet answerQuestions;
  static const CapabilitySet processControl;
  static const CapabilitySet files;
  static const CapabilitySet terminal;
  static const CapabilitySet git;
  static const CapabilitySet manageAISessions;

  static const CapabilitySet all;
  static const CapabilitySet watch;
  // The only bits a delegation may carry.
  static const CapabilitySet delegable;

  // The union of the given sets; the empty list gives the empty set.
  static constexpr CapabilitySet of(std::initializer_list<CapabilitySet> sets) {
    CapabilitySet result;
    for (const auto& set : sets) result = result | set;
    return result;
  }

  constexpr bool isSuperset(const CapabilitySet& other) const { return contains(other); }
  constexpr bool isDisjoint(const CapabilitySet& other) const { return (rawValue & other.rawValue) == 0; }

  // No bit above bit 6, and every bit within the issuer's own set.
  constexpr bool isDelegable(const CapabilitySet& issuer) const {
    return rawValue < 0x80 && isSubset(issuer);
  }
  // Anything but exactly the eleven defined bits makes a delegated client.
  constexpr bool isRestricted() const { return rawValue != 0x7FF; }

  // The bit that approving a request of this risk needs.
  static constexpr CapabilitySet approval(ApprovalRisk risk) {
    switch (risk) {
      case ApprovalRisk::low: return CapabilitySet(0x4);
      case ApprovalRisk::medium: return CapabilitySet(0x8);
      case ApprovalRisk::high: return CapabilitySet(0x10);
    }
    return CapabilitySet(0x10);
  }
};

inline constexpr CapabilitySet CapabilitySet::view{0x1};
inline constexpr CapabilitySet CapabilitySet::rejectApprovals{0x2};
inline constexpr CapabilitySet CapabilitySet::approveLowRisk{0x4};
inline constexpr CapabilitySet CapabilitySet::approveMediumRisk{0x8};
inline constexpr CapabilitySet CapabilitySet::approveHighRisk{0x10};
inline constexpr CapabilitySet CapabilitySet::answerQuestions{0x20};
inline constexpr CapabilitySet CapabilitySet::processControl{0x40};
inline constexpr CapabilitySet CapabilitySet::files{0x80};
inline constexpr CapabilitySet CapabilitySet::terminal{0x100};
inline constexpr CapabilitySet CapabilitySet::git{0x200};
inline constexpr CapabilitySet CapabilitySet::manageAISessions{0x400};
inline constexpr CapabilitySet CapabilitySet::all{0x7FF};
inline constexpr CapabilitySet CapabilitySet::watch{0x2F};
inline constexpr CapabilitySet CapabilitySet::delegable{0x7F};

}  // namespace qv::domain

template <>
struct std::hash<qv::domain::CapabilitySet> {
  std::size_t operator()(const qv::domain::CapabilitySet& set) const noexcept { return set.rawValue; }
};
