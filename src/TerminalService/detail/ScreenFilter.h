// What the headless screen is fed: output rewritten where the emulator would get it wrong. Dim and
// concealed text travel as the cell's alternative-font value (the emulator drops SGR 2 and 8),
// underline-colour groups are dropped (the emulator reads 58;5;n as blink) and colon-form colours are
// rewritten to the semicolon form. The scroll region is tracked here, since the emulator has no getter.
// Control sequences with more parameters than the emulator holds never reach it: it writes past its
// parameter array for them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qv::terminal::detail {

class ScreenFilter {
 public:
  // Font values carried in cells: bit 0 dim, bit 1 concealed.
  static constexpr unsigned dimFont = 1;
  static constexpr unsigned concealedFont = 2;

  explicit ScreenFilter(std::int64_t rows) : rows_(rows), scrollBottom_(rows - 1) {}

  // The bytes to feed for this piece of output (sequences split across pieces are held back).
  std::string filter(std::span<const std::uint8_t> output);

  std::int64_t scrollTop() const { return scrollTop_; }
  std::int64_t scrollBottom() const { return scrollBottom_; }

 private:
  enum class State { plain, escape, csi };
  static constexpr std::size_t sequenceLimit = 512;
  // Parameters (separated by ';' or ':') passed to the emulator in one control sequence: it holds 16,
  // and inputs found by fuzzing still overran it near that count, so the margin is kept wide.
  static constexpr std::size_t emulatorParameters = 12;

  static std::size_t parameterCount(std::string_view parameters);
  // The pending sequence as it stands, unless it has more parameters than the emulator keeps.
  void passSequence(std::string& out) const;
  void finishSequence(std::string& out);
  void graphicRendition(std::string_view parameters, std::string& out);
  void resetRegion();

  std::int64_t rows_;
  std::int64_t scrollTop_ = 0;
  std::int64_t scrollBottom_;
  State state_ = State::plain;
  std::string sequence_;
  unsigned font_ = 0;
};

}  // namespace qv::terminal::detail
