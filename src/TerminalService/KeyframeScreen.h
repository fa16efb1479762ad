// One headless terminal screen (no scrollback) fed with a session's output and rendered as a keyframe.
// Replies the emulator would send to the host are dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "TerminalService/KeyframeRender.h"
#include "TerminalService/PrivateModeScanner.h"
#include "core/Bytes.h"

namespace qv::terminal {

class KeyframeScreen {
 public:
  KeyframeScreen(std::int64_t columns, std::int64_t rows);
  KeyframeScreen(const KeyframeScreen&) = delete;
  KeyframeScreen& operator=(const KeyframeScreen&) = delete;
  ~KeyframeScreen();

  void feed(std::span<const std::uint8_t> output);
  ScreenContents contents() const;
  Bytes render(const PrivateModeScanner& modes) const { return renderKeyframe(contents(), modes); }

  struct Emulator;

 private:
  std::unique_ptr<Emulator> emulator_;
};

}  // namespace qv::terminal
