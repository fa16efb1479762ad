// The screen filter's sequence scanner and its graphic-rendition rewrite.
#include "TerminalService/detail/ScreenFilter.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

namespace qv::terminal::detail {
namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

std::int64_t number(std::string_view text, std::int64_t fallback) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() ? value : fallback;
}

// What the emulator writes as text in a plain run, and where it stays on one row.
bool isPlain(char character) {
  return (character >= 0x20 && character < 0x7F) || character == '\r' || character == '\n';
}

}  // namespace

std::size_t ScreenFilter::parameterCount(std::string_view parameters) {
  std::size_t count = 1;
  for (const char character : parameters) {
    if (character == ';' || character == ':') ++count;
  }
  return count;
}

bool ScreenFilter::emulatorHolds(std::string_view parameters) {
  if (parameterCount(parameters) > emulatorParameters) return false;
  std::size_t digits = 0;
  for (const char character : parameters) {
    digits = (character >= '0' && character <= '9') ? digits + 1 : 0;
    if (digits > emulatorDigits) return false;
  }
  return true;
}

void ScreenFilter::text(std::uint8_t byte, std::string& out) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  const auto emit = [&](std::string_view character) {
    out += character;
    lastCharacter_.assign(character);
  };
  // Control characters and DEL are not text and leave a character in progress as it is.
  if (byte < 0x20 || byte == 0x7F) {
    out.push_back(static_cast<char>(byte));
    return;
  }
  if (byte >= 0x80 && byte < 0xC0 && !pending_.empty()) {
    pending_.push_back(static_cast<char>(byte));
    if (pending_.size() < pendingLength_) return;
    const std::string character = std::exchange(pending_, {});
    std::uint32_t point = static_cast<unsigned char>(character[0]) & (0x7F >> character.size());
    for (std::size_t index = 1; index < character.size(); ++index) {
      point = (point << 6) | (static_cast<unsigned char>(character[index]) & 0x3F);
    }
    static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    if (point < smallest[character.size()] || (point >= 0xD800 && point <= 0xDFFF) || point == 0xFFFE || point == 0xFFFF) {
      emit(replacement);
    } else if (point >= 0x80 && point < 0xA0) {
      // A C1 control written as UTF-8: the emulator would give it a width of -1 and move the cursor
      // before the line's first column. It is not shown at all.
    } else {
      emit(character);
    }
    return;
  }
  // Anything else ends a character in progress, which shows as a replacement.
  if (!pending_.empty()) {
    pending_.clear();
    emit(replacement);
  }
  if (byte < 0x80) {
    emit(std::string_view(reinterpret_cast<const char*>(&byte), 1));
  } else if (byte < 0xC0 || byte >= 0xFE) {
    emit(replacement);
  } else {
    pending_.assign(1, static_cast<char>(byte));
    pendingLength_ = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : byte < 0xF8 ? 4 : byte < 0xFC ? 5 : 6;
  }
}

void ScreenFilter::resetRegion() {
  scrollTop_ = 0;
  scrollBottom_ = rows_ - 1;
}

void ScreenFilter::resetModes() {
  scrollsWholeScreen_ = true;
  leftRightMargins_ = false;
}

// Whole only for parameters the emulator cannot read otherwise: a top of 1 (or none) and a bottom at or
// past the last row (or none). Anything else, even a region the emulator would refuse, counts as a part.
void ScreenFilter::noteRegion(std::string_view body) {
  if (body.find_first_not_of("0123456789;") != std::string_view::npos) {
    scrollsWholeScreen_ = false;
    return;
  }
  const auto parameters = split(body, ';');
  const bool fromTop = parameters[0].empty() || number(parameters[0], 2) <= 1;
  const bool toBottom = parameters.size() < 2 || parameters[1].empty() || number(parameters[1], 0) >= rows_;
  scrollsWholeScreen_ = fromTop && toBottom;
}

// Left and right margins count as set once any private mode list sets 69; only a plain "?" list resets it.
void ScreenFilter::noteModes(std::string_view body, bool set) {
  if (set == leftRightMargins_) return;
  if (!set && (body.size() < 2 || body[1] < '0' || body[1] > '9' ||
               body.find_first_not_of("0123456789;:", 1) != std::string_view::npos))
    return;
  for (const auto mode : split(body.substr(1), ';')) {
    for (auto part : split(mode, ':')) {
      part.remove_prefix(std::min(part.size(), part.find_first_not_of("?<=>")));
      if (number(part, -1) == 69) leftRightMargins_ = set;
    }
  }
}

// The emulator's parser as it reads strings: ESC P and ESC ] open one, BEL, CAN, SUB and any escape end
// it, and other control characters inside it are carried out.
void ScreenFilter::catchUp(const std::string& out) {
  for (; scanned_ < out.size(); ++scanned_) {
    // In text only an escape changes anything.
    if (parse_ == Parse::text) {
      scanned_ = out.find('\x1b', scanned_);
      if (scanned_ == std::string::npos) {
        scanned_ = out.size();
        return;
      }
    }
    const auto byte = static_cast<std::uint8_t>(out[scanned_]);
    if (byte == 0x00 || byte == 0x7F) continue;
    if (byte == 0x18 || byte == 0x1A) {
      parse_ = Parse::text;
      continue;
    }
    if (byte == 0x1B) {
      parse_ = parse_ == Parse::string ? Parse::escapeInString : Parse::escape;
      continue;
    }
    if (byte == 0x07 && parse_ == Parse::string) {
      parse_ = Parse::text;
      continue;
    }
    if (byte < 0x20) continue;
    switch (parse_) {
      case Parse::escapeInString:
        if (byte == '\\') {
          parse_ = Parse::text;
          break;
        }
        [[fallthrough]];
      case Parse::escape:
        if (byte == 'P' || byte == ']') {
          parse_ = Parse::string;
        } else if (byte == '[') {
          parse_ = Parse::sequence;
        } else if (byte >= 0x30) {
          parse_ = Parse::text;
        } else {
          parse_ = Parse::escape;
        }
        break;
      case Parse::sequence:
        if (byte >= 0x40 && byte <= 0x7E) parse_ = Parse::text;
        break;
      case Parse::string:
      case Parse::text:
        break;
    }
  }
}

std::size_t ScreenFilter::scrolledOffPrefix(std::string_view text, std::int64_t rows) {
  if (rows < 1) return 0;
  const auto lines = static_cast<std::size_t>(rows);
  // The last carriage return with `rows` line feeds after it.
  std::size_t feeds = 0;
  std::size_t at = text.size();
  while (at > 0 && !(text[at - 1] == '\r' && feeds >= lines)) {
    if (text[at - 1] == '\n') ++feeds;
    --at;
  }
  if (at == 0) return 0;
  // And `rows` line feeds before it: what comes before the first of those is left out.
  const std::size_t carriageReturn = at - 1;
  feeds = 0;
  for (at = carriageReturn; at > 0;) {
    --at;
    if (text[at] == '\n' && ++feeds == lines) return at;
  }
  return 0;
}

void ScreenFilter::plainRun(std::string_view run, std::string& out, bool endsPiece) {
  catchUp(out);
  if (parse_ == Parse::string) {
    // The string goes on until the control that ends it.
    const auto end = run.find_first_of("\x07\x18\x1A");
    if (end == std::string_view::npos) {
      out += run;
      return;
    }
    out += run.substr(0, end + 1);
    run.remove_prefix(end + 1);
    catchUp(out);
  }
  // With one column or two a wide line could hold a wrap pending in its first column.
  const bool eligible = parse_ == Parse::text && scrollsWholeScreen_ && !leftRightMargins_ && columns_ >= 4;
  if (!eligible) {
    out += takeHeld();
    out += run;
    return;
  }
  while (!run.empty()) {
    std::size_t end = 0;
    while (end < run.size() && isPlain(run[end])) ++end;
    std::size_t next = end;
    while (next < run.size() && !isPlain(run[next])) ++next;
    // Text held back from the last piece continues this stretch.
    std::string joined = takeHeld();
    joined += run.substr(0, end);
    const std::string_view kept = std::string_view(joined).substr(scrolledOffPrefix(joined, rows_));
    if (endsPiece && next == run.size() && end == run.size() && kept.size() <= holdLimit) {
      held_.assign(kept);
      return;
    }
    out += kept;
    out += run.substr(end, next - end);
    run.remove_prefix(next);
  }
}

std::string ScreenFilter::filter(std::span<const std::uint8_t> output) {
  std::string out;
  out.reserve(output.size() + 16);
  scanned_ = 0;
  // Held text goes first, unless the piece goes on with plain text, which joins it.
  const bool continuesHeld = !output.empty() && state_ == State::plain && pending_.empty() &&
                             isPlain(static_cast<char>(output[0]));
  if (!continuesHeld) out += takeHeld();
  for (std::size_t index = 0; index < output.size(); ++index) {
    const std::uint8_t byte = output[index];
    const char character = static_cast<char>(byte);
    switch (state_) {
      case State::plain:
        if (byte < 0x80 && byte != 0x1B && pending_.empty()) {
          // A run of ASCII without an escape passes as it is, as byte by byte: its last printable
          // character is the one a repetition repeats.
          auto end = index;
          while (end < output.size() && output[end] < 0x80 && output[end] != 0x1B) ++end;
          const std::string_view run(reinterpret_cast<const char*>(output.data()) + index, end - index);
          plainRun(run, out, end == output.size());
          const auto printable = std::find_if(run.rbegin(), run.rend(), [](char c) { return c >= 0x20 && c < 0x7F; });
          if (printable != run.rend()) lastCharacter_.assign(1, *printable);
          index = end - 1;
        } else if (byte == 0x1B) {
          state_ = State::escape;
          sequence_.assign(1, character);
        } else {
          text(byte, out);
        }
        break;
      case State::escape:
        if (byte == 0x18 || byte == 0x1A) {
          // Cancelled.
          out.push_back(character);
          state_ = State::plain;
        } else if (byte == 0x00 || byte == 0x7F) {
          // The emulator skips these and stays in the escape; they are dropped here.
        } else if (byte < 0x20 && byte != 0x1B) {
          // The emulator carries out a control character inside a sequence and goes on with the sequence.
          out.push_back(character);
        } else if (byte == 0x1B) {
          // Starts over, as the emulator does.
          sequence_.assign(1, character);
        } else if (byte >= 0x80) {
          // Not a sequence: the escape is dropped, so the emulator is never left holding one.
          state_ = State::plain;
          text(byte, out);
        } else if (byte <= 0x2F) {
          // An intermediate; the emulator keeps a few and the escape goes on.
          if (sequence_.size() < escapeIntermediates + 1) sequence_.push_back(character);
        } else if (byte == '[') {
          // The emulator opens a control sequence here even after intermediates, and forgets them.
          state_ = State::csi;
          sequence_ = "\x1b[";
        } else if (byte == 'P' || byte == ']') {
          // A string opens here even after intermediates; its body is text to the filter.
          out.push_back('\x1b');
          out.push_back(character);
          state_ = State::plain;
        } else if (byte == 'c' && sequence_.size() == 1) {
          // A full reset; the saved cursor is set again, or restoring it would paint black on black.
          out += "\x1b" "c\x1b" "7";
          resetRegion();
          resetModes();
          font_ = 0;
          state_ = State::plain;
        } else {
          out += sequence_;
          out.push_back(character);
          state_ = State::plain;
        }
        break;
      case State::csi:
        if (byte == 0x18 || byte == 0x1A || (byte < 0x20 && byte != 0x1B) || byte >= 0x7F) {
          // Cancelled, or not a well-formed sequence: dropped whole, so the emulator reads what follows as
          // text, as the filter does.
          state_ = State::plain;
          text(byte, out);
        } else if (byte == 0x1B) {
          // The emulator forgets an interrupted sequence; it never gets to see this one.
          sequence_.assign(1, character);
          state_ = State::escape;
        } else if (byte >= 0x40 && byte <= 0x7E) {
          sequence_.push_back(character);
          finishSequence(out);
          state_ = State::plain;
        } else if (sequence_.size() >= sequenceLimit) {
          // Dropped whole: the emulator never sees it begin, so what follows is plain text to it too.
          state_ = State::plain;
        } else {
          sequence_.push_back(character);
        }
        break;
    }
  }
  catchUp(out);
  return out;
}

void ScreenFilter::finishSequence(std::string& out) {
  const char final = sequence_.back();
  const std::string_view body = std::string_view(sequence_).substr(2, sequence_.size() - 3);
  const bool isPrivate = !body.empty() && (body.front() == '?' || body.front() == '<' || body.front() == '=' || body.front() == '>');
  const bool hasIntermediate = body.find_first_of(" !\"#$%&'()*+,-./") != std::string_view::npos;
  if (final == 'm' && !isPrivate && !hasIntermediate) {
    // Split into pieces the emulator holds; each group is checked there.
    graphicRendition(body, out);
    return;
  }
  // A sequence the emulator cannot hold, or one with a count it would spend minutes on, is dropped whole.
  if (!emulatorHolds(body)) return;
  if (final == 'b' && !isPrivate && !hasIntermediate) {
    // A repetition is written out here: the emulator loops for ever repeating a character that took no
    // column (or none at all). With nothing printed yet there is nothing to repeat; the emulator never
    // repeats past the end of the line, so a line's width is the most that can matter.
    if (lastCharacter_.empty()) return;
    const std::int64_t count = std::clamp<std::int64_t>(number(split(body, ';')[0], 1), 1, columns_);
    for (std::int64_t index = 0; index < count; ++index) out += lastCharacter_;
    return;
  }
  if (final == 'r' && !isPrivate && !hasIntermediate) {
    const auto parameters = split(body, ';');
    std::int64_t top = number(parameters[0], 1);
    std::int64_t bottom = parameters.size() > 1 ? number(parameters[1], rows_) : rows_;
    if (top < 1) top = 1;
    if (bottom < 1 || bottom > rows_) bottom = rows_;
    if (top < bottom) {
      scrollTop_ = top - 1;
      scrollBottom_ = bottom - 1;
    }
    noteRegion(body);
  } else if (final == 'p' && body == "!") {
    resetRegion();
    resetModes();
    font_ = 0;
  } else if ((final == 'h' || final == 'l') && !body.empty() && body.front() == '?' && (final == 'h' || !hasIntermediate)) {
    noteModes(body, final == 'h');
  }
  out += sequence_;
}

void ScreenFilter::graphicRendition(std::string_view body, std::string& out) {
  const unsigned before = font_;
  std::vector<std::string> kept;
  const auto groups = split(body, ';');
  for (std::size_t index = 0; index < groups.size(); ++index) {
    const std::string_view group = groups[index];
    if (group.find(':') != std::string_view::npos) {
      const auto parts = split(group, ':');
      const std::int64_t code = number(parts[0], -1);
      if (code == 38 || code == 48) {
        const std::int64_t kind = parts.size() > 1 ? number(parts[1], -1) : -1;
        if (kind == 5 && parts.size() >= 3) {
          kept.push_back(std::string(parts[0]) + ";5;" + std::string(parts[2]));
        } else if (kind == 2 && parts.size() >= 5) {
          // 38:2:r:g:b or 38:2:<colour space>:r:g:b.
          const std::size_t first = parts.size() >= 6 ? 3 : 2;
          kept.push_back(std::string(parts[0]) + ";2;" + std::string(parts[first]) + ";" +
                         std::string(parts[first + 1]) + ";" + std::string(parts[first + 2]));
        }
      } else if (code != 58) {
        kept.emplace_back(group);
      }
      continue;
    }
    const std::int64_t code = number(group, group.empty() ? 0 : -1);
    const auto skipColour = [&] {
      if (index + 1 >= groups.size()) return;
      const std::int64_t kind = number(groups[index + 1], -1);
      if (kind == 5) index += 2;
      if (kind == 2) index += 4;
    };
    switch (code) {
      case 0:
        font_ = 0;
        kept.emplace_back("0");
        break;
      case 2:
        font_ |= dimFont;
        break;
      case 8:
        font_ |= concealedFont;
        break;
      case 22:
        font_ &= ~dimFont;
        kept.emplace_back("22");
        break;
      case 28:
        font_ &= ~concealedFont;
        break;
      case 58: {
        skipColour();
        break;
      }
      case 59:
        break;
      case 38:
      case 48: {
        const std::size_t start = index;
        skipColour();
        std::string colour;
        for (std::size_t part = start; part <= index && part < groups.size(); ++part) {
          if (!colour.empty()) colour.push_back(';');
          colour += groups[part];
        }
        kept.push_back(colour);
        break;
      }
      default:
        if (code >= 10 && code <= 19) break;  // font selection belongs to the filter
        kept.emplace_back(group);
        break;
    }
  }
  if (font_ != 0 || before != 0) kept.push_back(std::to_string(10 + font_));
  // Renditions add up, so a long list goes out as several sequences the emulator can each hold; a colour
  // group is never split, and a single group too long for the emulator is dropped.
  std::size_t inSequence = 0;
  for (const auto& group : kept) {
    const std::size_t parameters = parameterCount(group);
    if (!emulatorHolds(group)) continue;
    if (inSequence > 0 && inSequence + parameters > emulatorParameters) {
      out.push_back('m');
      inSequence = 0;
    }
    out += inSequence == 0 ? "\x1b[" : ";";
    out += group;
    inSequence += parameters;
  }
  if (inSequence > 0) out.push_back('m');
}

}  // namespace qv::terminal::detail
