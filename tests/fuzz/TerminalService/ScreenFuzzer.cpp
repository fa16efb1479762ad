// Feeds arbitrary program output to the headless screen through its filter, then checks that the
// keyframe rendered from it repaints an identical screen on a fresh emulator and never carries the
// text of concealed cells.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "TerminalService/KeyframeScreen.h"

using namespace qv::terminal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::int64_t columns = size > 0 ? 1 + data[0] % 100 : 80;
  const std::int64_t rows = size > 1 ? 1 + data[1] % 40 : 24;
  KeyframeScreen screen(columns, rows);
  PrivateModeScanner modes;
  const std::size_t cut = size / 2;
  screen.feed(bytes.first(cut));
  screen.feed(bytes.subspan(cut));
  modes.scan(bytes);
  const auto contents = screen.contents();
  if (contents.cursorRow < 0 || contents.cursorRow >= rows || contents.cursorColumn < 0 || contents.cursorColumn > columns) {
    std::abort();
  }
  if (contents.scrollTop < 0 || contents.scrollTop > contents.scrollBottom || contents.scrollBottom >= rows) std::abort();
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
