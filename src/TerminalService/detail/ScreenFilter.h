// What the headless screen is fed: output rewritten where the emulator would get it wrong. Dim and
// concealed text travel as the cell's alternative-font value (the emulator drops SGR 2 and 8),
// underline-colour groups are dropped (the emulator reads 58;5;n as blink) and colon-form colours are
// rewritten to the semicolon form. The scroll region is tracked here, since the emulator has no getter.
// Control sequences with more parameters than the emulator holds never reach it (it writes past its
// parameter array for them), nor do parameters too long to be counts a screen needs. The filter reads
// escapes as the emulator does, so the two never disagree on where a sequence begins. Repetitions are
// written out in full, and text reaches the emulator as whole, valid characters.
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

  ScreenFilter(std::int64_t rows, std::int64_t columns) : rows_(rows), columns_(columns), scrollBottom_(rows - 1) {}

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

  // Digits of one parameter: the emulator repeats some actions as often as a parameter says, so larger
  // counts could keep it busy for minutes; no screen needs one.
  static constexpr std::size_t emulatorDigits = 4;
  // Intermediates of an escape kept for the emulator (it holds 15).
  static constexpr std::size_t escapeIntermediates = 4;

  static std::size_t parameterCount(std::string_view parameters);
  // Whether the emulator may be given a control sequence with these parameters.
  static bool emulatorHolds(std::string_view parameters);
  void finishSequence(std::string& out);
  void graphicRendition(std::string_view parameters, std::string& out);
  void resetRegion();
  // Passes a byte of text on whole characters only: what the emulator's decoder would take for a
  // character in progress, an invalid one or a C1 control never reaches it as such. The last character
  // is kept for repetitions.
  void text(std::uint8_t byte, std::string& out);

  std::int64_t rows_;
  std::int64_t columns_;
  std::int64_t scrollTop_ = 0;
  std::int64_t scrollBottom_;
  State state_ = State::plain;
  std::string sequence_;
  unsigned font_ = 0;
  std::string lastCharacter_;
  // The bytes of a character in progress and how many it will have.
  std::string pending_;
  std::size_t pendingLength_ = 0;
};

}  // namespace qv::terminal::detail
