// Finds the payloads of operating-system commands (ESC ] ... BEL or ESC \) in raw terminal output,
// across chunk boundaries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace qv::terminal {

struct OSCScanner {
  enum class State { plain, escape, sequence, sequenceEscape };

  // Longer payloads are reported cut to this many bytes.
  static constexpr std::size_t payloadLimit = 4160;

  State state = State::plain;
  std::string collected;

  // Calls `report` once per OSC completed within the chunk, in order, with its payload decoded as UTF-8
  // (ill-formed sequences replaced). An OSC broken by an escape that is not a string terminator is
  // dropped without a report.
  void scan(std::span<const std::uint8_t> chunk, const std::function<void(std::string_view)>& report);
};

}  // namespace qv::terminal
