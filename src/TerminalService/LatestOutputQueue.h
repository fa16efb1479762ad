// The byte-bounded queue between a session's output and one paced subscriber: joins adjacent output per
// pull, drops the oldest output past its capacity, and cuts itself to its newest tail when the
// subscriber has fallen too far behind.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "domain/ResourceTerminal.h"

namespace qv::terminal {

struct LatestOutputQueue {
  struct Taken {
    domain::TerminalStreamElement element;
    // The queue was cut to its tail during this pull.
    bool skipped = false;
    friend bool operator==(const Taken&, const Taken&) = default;
  };

  // What a prompt or link request weighs against the capacity.
  static constexpr std::int64_t otherElementBytes = 4096;

  std::vector<domain::TerminalStreamElement> elements;
  std::int64_t head = 0;
  std::int64_t outputBytes = 0;
  bool truncationPending = false;
  std::optional<std::uint64_t> keyframeSequence;
  std::int64_t capacityBytes = 1048576;
  std::int64_t tailBytes = 4096;

  LatestOutputQueue() = default;
  LatestOutputQueue(std::int64_t capacityBytes, std::int64_t tailBytes)
      : capacityBytes(capacityBytes), tailBytes(tailBytes) {}

  bool isEmpty() const { return head >= static_cast<std::int64_t>(elements.size()); }

  void append(domain::TerminalStreamElement element);
  std::optional<Taken> take(std::int64_t maxBytes, bool dropToTail);
  void applyKeyframe(std::uint64_t sequence);
  void discard(std::uint64_t through);
  void truncateToTail(std::int64_t bytes);
  void compact();
  // Puts an element back at the front of what is still to be handed out.
  void pushFront(domain::TerminalStreamElement element);
};

}  // namespace qv::terminal
