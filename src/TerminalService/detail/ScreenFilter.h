// What the headless screen is fed: output rewritten where the emulator would get it wrong. Dim and
// concealed text travel as the cell's alternative-font value (the emulator drops SGR 2 and 8),
// underline-colour groups are dropped (the emulator reads 58;5;n as blink) and colon-form colours are
// rewritten to the semicolon form. The scroll region is tracked here, since the emulator has no getter.
// Control sequences with more parameters than the emulator holds never reach it (it writes past its
// parameter array for them), nor do parameters too long to be counts a screen needs. The filter reads
// escapes as the emulator does, so the two never disagree on where a sequence begins. Repetitions are
// written out in full, and text reaches the emulator as whole, valid characters. In a long run of plain
// text, the lines that certainly scroll off the whole screen before the run ends are left out: the
// screen and cursor after the run are the same as with every line fed.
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

  // The bytes to feed for this piece of output (sequences split across pieces are held back). Plain
  // text that ends a piece may be held back too, so that more lines of a long run can be left out.
  std::string filter(std::span<const std::uint8_t> output);
  // The plain text held back, to be fed before the screen is read; it is taken.
  std::string takeHeld() { return std::exchange(held_, {}); }

  std::int64_t scrollTop() const { return scrollTop_; }
  std::int64_t scrollBottom() const { return scrollBottom_; }

  // How many leading bytes of `text` (printable ASCII, carriage returns and line feeds only) can be left
  // out on a screen of `rows` scrolling as a whole: all of it up to a point followed by `rows` line
  // feeds, then a carriage return, then `rows` more line feeds. Whatever the cursor's row was, it is on
  // the bottom row at that carriage return, which puts it in the first column with no wrap pending; from
  // there every line feed scrolls, so the rows on screen at the end are all written after it.
  static std::size_t scrolledOffPrefix(std::string_view text, std::int64_t rows);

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
  // Notes what decides whether lines may be left out: the emulator's scroll region (read as strictly as
  // it is set), left and right margins, and strings (whose line feeds the emulator still carries out),
  // the last as the emulator's parser reads the bytes it is given.
  void noteRegion(std::string_view body);
  // Reads what this call has given the emulator since the last look.
  void catchUp(const std::string& out);
  void noteModes(std::string_view body, bool set);
  void resetModes();
  // Plain ASCII as it goes to the emulator, with the lines that scroll off left out where that is safe.
  // When the run ends the piece, its last stretch of plain text is held back.
  void plainRun(std::string_view run, std::string& out, bool endsPiece);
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
  bool scrollsWholeScreen_ = true;
  bool leftRightMargins_ = false;
  // Where the emulator's parser is after the bytes given to it so far.
  enum class Parse { text, escape, sequence, string, escapeInString };
  Parse parse_ = Parse::text;
  // The output of the current call read so far by scanOutput.
  std::size_t scanned_ = 0;
  // Plain text at the end of the last piece, not yet given to the emulator; it goes before anything
  // else, joined to the next piece's text when that starts with more.
  std::string held_;
  // The most text held back: past it the text goes on to the emulator.
  static constexpr std::size_t holdLimit = 65'536;
  State state_ = State::plain;
  std::string sequence_;
  unsigned font_ = 0;
  std::string lastCharacter_;
  // The bytes of a character in progress and how many it will have.
  std::string pending_;
  std::size_t pendingLength_ = 0;
};

}  // namespace qv::terminal::detail
