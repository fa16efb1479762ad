// Follows the bytes typed into a session: slash commands entered and interrupts, never the text itself.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Time.h"

namespace qv::terminal {

struct TypedInput {
  enum class Sequence { none, escape, csi, string, stringEscape, ss3 };
  static constexpr std::size_t commandLimit = 64;

  std::int64_t commands = 0;
  std::optional<std::string> lastCommand;
  std::int64_t escapes = 0;
  std::optional<qv::Timestamp> lastEscapeAt;
  std::vector<std::uint8_t> command;
  std::int64_t otherLength = 0;
  Sequence sequence = Sequence::none;

  void record(std::span<const std::uint8_t> bytes, qv::Timestamp at);
  void step(std::uint8_t byte);

  friend bool operator==(const TypedInput&, const TypedInput&) = default;

 private:
  void cancelLine();
  void typed(std::uint8_t byte);
};

// The window title of an OSC 0, 1 or 2 payload; none for any other payload or an empty title.
std::optional<std::string> terminalTitle(std::string_view oscPayload);

}  // namespace qv::terminal
