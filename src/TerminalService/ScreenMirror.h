// A session's headless screen and the output sequence it was fed up to. Feeding and rendering run on a
// serial queue of the mirror's own: a large catch-up is not done on an io thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Concurrency/Async.h"
#include "TerminalService/KeyframeScreen.h"
#include "TerminalService/ScrollbackBuffer.h"
#include "domain/ResourceTerminal.h"

namespace qv::terminal {

namespace detail {
class SerialQueue;
}

class ScreenMirror {
 public:
  struct Rendered {
    Bytes keyframe;
    std::uint64_t sequence = 0;
  };

  explicit ScreenMirror(domain::TerminalSize size);
  ~ScreenMirror();

  // The fed sequence when the size is unchanged; none after starting over at a new size.
  concurrency::Async<std::optional<std::uint64_t>> prepare(domain::TerminalSize size);
  // Feeds the chunks newer than what the screen has seen and renders it; none when nothing was ever fed.
  concurrency::Async<std::optional<Rendered>> render(std::vector<ScrollbackBuffer::Chunk> chunks, bool reset,
                                                     PrivateModeScanner modes);

  // Feeds the chunks the same way and gives the screen's rows as text; none when nothing was ever fed.
  concurrency::Async<std::optional<std::vector<std::string>>> lines(std::vector<ScrollbackBuffer::Chunk> chunks,
                                                                    bool reset);

  // The same, run on the calling thread.
  std::optional<std::uint64_t> prepareNow(domain::TerminalSize size);
  std::optional<Rendered> renderNow(const std::vector<ScrollbackBuffer::Chunk>& chunks, bool reset,
                                    const PrivateModeScanner& modes);
  std::optional<std::vector<std::string>> linesNow(const std::vector<ScrollbackBuffer::Chunk>& chunks, bool reset);

 private:
  struct State {
    domain::TerminalSize size;
    std::unique_ptr<KeyframeScreen> screen;
    std::optional<std::uint64_t> fedSequence;
  };
  // Feeds the chunks newer than the screen has seen; false when it was never fed.
  bool feedNow(const std::vector<ScrollbackBuffer::Chunk>& chunks, bool reset);
  std::shared_ptr<detail::SerialQueue> startedQueue();
  // Runs `work` on the mirror's queue and resumes the caller on its own executor with the result.
  template <class Result, class Work>
  concurrency::Async<Result> onQueue(Work work);

  std::shared_ptr<State> state_;
  std::shared_ptr<detail::SerialQueue> queue_;
};

}  // namespace qv::terminal
