// The latency echo: a plain request whose answer repeats its payload byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/Record.h"

namespace qv::wire {

// The payload of message 0x001A; `sequence` lets the sender match an echo to its request.
struct LatencyEchoPayload {
  std::int64_t sequence = 0;
  friend bool operator==(const LatencyEchoPayload&, const LatencyEchoPayload&) = default;
};
QV_RECORD(LatencyEchoPayload, sequence)

namespace LatencyEcho {
// The largest echo payload the agent answers.
inline constexpr std::size_t maximumPayloadBytes = 64;
// Each device's allowance of echoes per second.
inline constexpr std::int64_t echoesPerSecond = 20;
}  // namespace LatencyEcho

}  // namespace qv::wire
