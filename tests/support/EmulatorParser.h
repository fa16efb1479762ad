// How the headless screen's emulator splits a byte stream into text, escapes, control sequences and
// strings: its parser's states, step for step, with what each control sequence made it store. Tests and
// the screen's fuzz target read the screen filter's output with it, since the emulator itself writes
// past its arrays on what the filter must keep from it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace qv::testing {

class EmulatorParser {
 public:
  void feed(std::string_view bytes) {
    for (const char character : bytes) step(static_cast<unsigned char>(character));
  }

  // The most parameters one control sequence had the emulator store, counting every slot it wrote.
  std::size_t mostParameters() const { return mostParameters_; }
  // The longest run of digits the emulator folded into one parameter.
  std::size_t mostDigits() const { return mostDigits_; }

 private:
  enum class State { normal, escape, csiLeader, csiArguments, csiIntermediate, string, escapeInString };

  void stored(std::size_t slot) { mostParameters_ = std::max(mostParameters_, slot + 1); }

  void step(unsigned char c) {
    // Wherever the parser stands: NUL and DEL are ignored, CAN and SUB cancel, ESC starts over.
    if (c == 0x00 || c == 0x7F) return;
    if (c == 0x18 || c == 0x1A) {
      state_ = State::normal;
      return;
    }
    if (c == 0x1B) {
      state_ = state_ == State::string ? State::escapeInString : State::escape;
      return;
    }
    if (c == 0x07 && state_ == State::string) {
      state_ = State::normal;
      return;
    }
    // Other control characters are carried out without leaving the state.
    if (c < 0x20) return;
    switch (state_) {
      case State::escapeInString:
        if (c == 0x5C) {
          state_ = State::normal;
          return;
        }
        state_ = State::escape;
        [[fallthrough]];
      case State::escape:
        // The three openers count even after intermediates.
        if (c == 'P' || c == ']') {
          state_ = State::string;
        } else if (c == '[') {
          state_ = State::csiLeader;
        } else if (c >= 0x20 && c <= 0x2F) {
          // An intermediate: the escape goes on.
        } else if (c >= 0x30 && c <= 0x7E) {
          state_ = State::normal;
        }
        // Anything else is skipped and the escape goes on.
        return;
      case State::csiLeader:
        if (c >= 0x3C && c <= 0x3F) return;
        slot_ = 0;
        digits_ = 0;
        state_ = State::csiArguments;
        [[fallthrough]];
      case State::csiArguments:
        if (c >= '0' && c <= '9') {
          stored(slot_);
          mostDigits_ = std::max(mostDigits_, ++digits_);
          return;
        }
        if (c == ':' || c == ';') {
          stored(slot_);
          ++slot_;
          stored(slot_);
          digits_ = 0;
          return;
        }
        stored(slot_);
        state_ = State::csiIntermediate;
        [[fallthrough]];
      case State::csiIntermediate:
        if (c >= 0x20 && c <= 0x2F) return;
        state_ = State::normal;
        return;
      case State::string:
      case State::normal:
        return;
    }
  }

  State state_ = State::normal;
  std::size_t slot_ = 0;
  std::size_t digits_ = 0;
  std::size_t mostParameters_ = 0;
  std::size_t mostDigits_ = 0;
};

}  // namespace qv::testing
