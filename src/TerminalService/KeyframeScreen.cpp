// The keyframe screen on libvterm: the alternate screen enabled, replies dropped, the filter in front.
#include "TerminalService/KeyframeScreen.h"

#include <vterm.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "TerminalService/detail/Scalars.h"
#include "TerminalService/detail/ScreenFilter.h"

namespace qv::terminal {
namespace {

constexpr std::int64_t largestSide = 4096;
constexpr std::uint32_t continuation = 0xFFFFFFFFU;

int clampSide(std::int64_t side) {
  return static_cast<int>(std::clamp<std::int64_t>(side, 1, largestSide));
}

void dropReply(const char*, size_t, void*) {}

VTerm* makeTerminal(int rows, int columns) {
  VTerm* terminal = vterm_new(rows, columns);
  vterm_set_utf8(terminal, 1);
  vterm_output_set_callback(terminal, &dropReply, nullptr);
  VTermScreen* screen = vterm_obtain_screen(terminal);
  // Without it, ESC[?1049h would draw over the main screen.
  vterm_screen_enable_altscreen(screen, 1);
  vterm_screen_reset(screen, 1);
  vterm_input_write(terminal, "\x1b" "7", 2);
  return terminal;
}

// The width the emulator gives a character, measured once on a scratch screen.
int emulatorWidth(std::uint32_t character) {
  static std::mutex mutex;
  static std::unordered_map<std::uint32_t, int> widths;
  std::lock_guard lock(mutex);
  if (auto found = widths.find(character); found != widths.end()) return found->second;
  VTerm* scratch = makeTerminal(1, 8);
  std::string text;
  detail::appendUtf8(text, character);
  vterm_input_write(scratch, text.data(), text.size());
  VTermPos cursor{};
  vterm_state_get_cursorpos(vterm_obtain_state(scratch), &cursor);
  vterm_free(scratch);
  return widths[character] = cursor.col;
}

Color colorOf(const VTermColor& color, bool isForeground) {
  if (isForeground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color)) {
    return CellColor::defaultColor{};
  }
  if (VTERM_COLOR_IS_INDEXED(&color)) return CellColor::palette{color.indexed.idx};
  return CellColor::trueColor{color.rgb.red, color.rgb.green, color.rgb.blue};
}

// Appends what a cell shows and gives its width: 0 for the right half of a wide character, else 1 or 2.
// `previousWide` carries whether the cell before held a whole wide character.
int appendCellText(const VTermScreenCell& cell, bool& previousWide, std::string& text) {
  if (cell.chars[0] == continuation) {
    // The right half of a wide character; an orphan when its left half was overwritten.
    const bool half = previousWide;
    previousWide = false;
    if (half) return 0;
    text += ' ';
    return 1;
  }
  const auto start = text.size();
  for (int index = 0; index < VTERM_MAX_CHARS_PER_CELL && cell.chars[index] != 0; ++index) {
    detail::appendUtf8(text, cell.chars[index]);
  }
  const int width = cell.width == 2 ? 2 : 1;
  // A wide character whose right half was overwritten shows as a blank.
  if (width == 1 && cell.chars[0] >= 0x80 && emulatorWidth(cell.chars[0]) == 2) {
    text.resize(start);
    text += ' ';
  }
  // Concealed text never leaves the screen.
  if ((cell.attrs.font & detail::ScreenFilter::concealedFont) != 0 && text.size() > start) {
    text.resize(start);
    text.append(static_cast<std::size_t>(width), ' ');
  }
  previousWide = width == 2;
  return width;
}

int noteTouched(VTermRect rect, void* user);

const VTermScreenCallbacks touchCallbacks = [] {
  VTermScreenCallbacks callbacks{};
  callbacks.damage = &noteTouched;
  return callbacks;
}();

}  // namespace

struct KeyframeScreen::Emulator {
  Emulator(int rows, int columns) : terminal(makeTerminal(rows, columns)), filter(rows, columns), rows(rows), columns(columns) {}
  ~Emulator() { vterm_free(terminal); }
  VTerm* terminal;
  detail::ScreenFilter filter;
  int rows;
  int columns;
  std::optional<std::pair<std::int64_t, std::int64_t>> touched;
};

namespace {

int noteTouched(VTermRect rect, void* user) {
  auto& touched = static_cast<KeyframeScreen::Emulator*>(user)->touched;
  const std::int64_t first = rect.start_row;
  const std::int64_t last = rect.end_row - 1;
  if (last < first) return 1;
  touched = touched ? std::pair{std::min(touched->first, first), std::max(touched->second, last)} : std::pair{first, last};
  return 1;
}

}  // namespace

// The emulator crashes on a wide character in a single column, so a screen has at least two.
KeyframeScreen::KeyframeScreen(std::int64_t columns, std::int64_t rows)
    : emulator_(std::make_unique<Emulator>(clampSide(rows), std::max(2, clampSide(columns)))) {}

KeyframeScreen::~KeyframeScreen() = default;

namespace {

void write(VTerm* terminal, const std::string& filtered) {
  // The emulator decodes each write into an array on the stack: large writes overflow it.
  constexpr std::size_t piece = 4096;
  for (std::size_t offset = 0; offset < filtered.size(); offset += piece) {
    vterm_input_write(terminal, filtered.data() + offset, std::min(piece, filtered.size() - offset));
  }
}

}  // namespace

void KeyframeScreen::feed(std::span<const std::uint8_t> output) {
  write(emulator_->terminal, emulator_->filter.filter(output));
}

void KeyframeScreen::flush() const {
  const auto held = emulator_->filter.takeHeld();
  if (!held.empty()) write(emulator_->terminal, held);
}

ScreenContents KeyframeScreen::contents() const {
  flush();
  ScreenContents contents;
  contents.rows = emulator_->rows;
  contents.columns = emulator_->columns;
  contents.scrollTop = emulator_->filter.scrollTop();
  contents.scrollBottom = emulator_->filter.scrollBottom();
  VTermScreen* screen = vterm_obtain_screen(emulator_->terminal);
  for (int row = 0; row < emulator_->rows; ++row) {
    std::vector<ScreenCell> line;
    line.reserve(static_cast<std::size_t>(emulator_->columns));
    bool previousWide = false;
    for (int column = 0; column < emulator_->columns; ++column) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
      ScreenCell out;
      out.attribute.foreground = colorOf(cell.fg, true);
      out.attribute.background = colorOf(cell.bg, false);
      std::uint8_t style = 0;
      if (cell.attrs.bold) style |= CellStyle::bold;
      if (cell.attrs.underline) style |= CellStyle::underline;
      if (cell.attrs.blink) style |= CellStyle::blink;
      if (cell.attrs.reverse) style |= CellStyle::inverse;
      if (cell.attrs.italic) style |= CellStyle::italic;
      if (cell.attrs.strike) style |= CellStyle::crossedOut;
      if (cell.attrs.font & detail::ScreenFilter::dimFont) style |= CellStyle::dim;
      const bool concealed = (cell.attrs.font & detail::ScreenFilter::concealedFont) != 0;
      if (concealed) style |= CellStyle::invisible;
      out.attribute.style = style;
      out.width = appendCellText(cell, previousWide, out.text);
      line.push_back(std::move(out));
    }
    contents.lines.emplace_back(std::move(line));
  }
  VTermPos cursor{};
  vterm_state_get_cursorpos(vterm_obtain_state(emulator_->terminal), &cursor);
  contents.cursorRow = cursor.row;
  contents.cursorColumn = cursor.col;
  return contents;
}

std::int64_t KeyframeScreen::rows() const {
  return emulator_->rows;
}

std::int64_t KeyframeScreen::columns() const {
  return emulator_->columns;
}

void KeyframeScreen::trackTouchedRows() {
  flush();
  VTermScreen* screen = vterm_obtain_screen(emulator_->terminal);
  // Touches are told row by row rather than cell by cell.
  vterm_screen_set_damage_merge(screen, VTERM_DAMAGE_ROW);
  vterm_screen_set_callbacks(screen, &touchCallbacks, emulator_.get());
}

std::optional<std::pair<std::int64_t, std::int64_t>> KeyframeScreen::takeTouchedRows() {
  flush();
  vterm_screen_flush_damage(vterm_obtain_screen(emulator_->terminal));
  return std::exchange(emulator_->touched, std::nullopt);
}

std::string KeyframeScreen::rowText(std::int64_t row) const {
  flush();
  std::string text;
  if (row < 0 || row >= emulator_->rows) return text;
  text.reserve(static_cast<std::size_t>(emulator_->columns));
  VTermScreen* screen = vterm_obtain_screen(emulator_->terminal);
  bool previousWide = false;
  for (int column = 0; column < emulator_->columns; ++column) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen, VTermPos{static_cast<int>(row), column}, &cell);
    const auto start = text.size();
    if (appendCellText(cell, previousWide, text) != 0 && text.size() == start) text += ' ';
  }
  return text;
}

}  // namespace qv::terminal
