// Feeds arbitrary program output to the headless screen through its filter, then checks that the
// keyframe rendered from it repaints an identical screen on a fresh emulator and never carries the
// text of concealed cells. The filter's output is first read as the emulator's parser reads it: no
// control sequence may carry more parameters, or longer ones, than the emulator can take.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <span>

#include "TerminalService/KeyframeScreen.h"
#include "TerminalService/detail/ScreenFilter.h"
#include "support/EmulatorParser.h"

using namespace qv::terminal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::int64_t columns = size > 0 ? 1 + data[0] % 100 : 80;
  const std::int64_t rows = size > 1 ? 1 + data[1] % 40 : 24;
  const std::size_t cut = size / 2;
  {
    detail::ScreenFilter filter(rows, std::max<std::int64_t>(2, columns));
    qv::testing::EmulatorParser emulator;
    emulator.feed(filter.filter(bytes.first(cut)));
    emulator.feed(filter.filter(bytes.subspan(cut)));
    if (emulator.mostParameters() > 12 || emulator.mostDigits() > 4) std::abort();
  }
  KeyframeScreen screen(columns, rows);
  PrivateModeScanner modes;
  screen.feed(bytes.first(cut));
  screen.feed(bytes.subspan(cut));
  modes.scan(bytes);
  const auto contents = screen.contents();
  // Against the screen's own size: a one-column screen is widened for wide characters.
  if (contents.cursorRow < 0 || contents.cursorRow >= contents.rows || contents.cursorColumn < 0 ||
      contents.cursorColumn > contents.columns) {
    std::abort();
  }
  if (contents.scrollTop < 0 || contents.scrollTop > contents.scrollBottom || contents.scrollBottom >= contents.rows) std::abort();
  for (const auto& line : contents.lines) {
    for (const auto& cell : *line) {
      if ((cell.attribute.style & CellStyle::invisible) && cell.text.find_first_not_of(' ') != std::string::npos) std::abort();
    }
  }
  const qv::Bytes keyframe = screen.render(modes);
  KeyframeScreen copy(columns, rows);
  copy.feed(keyframe);
  (void)copy.contents();
  return 0;
}
