// The screen mirror: incremental feeding by sequence number, a fresh screen on a size change or reset.
#include "TerminalService/ScreenMirror.h"

#include "TerminalService/detail/SerialQueue.h"

namespace qv::terminal {
namespace {

std::unique_ptr<KeyframeScreen> freshScreen(domain::TerminalSize size) {
  return std::make_unique<KeyframeScreen>(size.columns, size.rows);
}

}  // namespace

// The screen and the queue's thread come with the first render: an idle session that no device has
// asked a keyframe of keeps neither.
ScreenMirror::ScreenMirror(domain::TerminalSize size) : state_(std::make_shared<State>(State{size, nullptr, std::nullopt})) {}

ScreenMirror::~ScreenMirror() = default;

std::optional<std::uint64_t> ScreenMirror::prepareNow(domain::TerminalSize size) {
  if (size == state_->size) return state_->fedSequence;
  state_->size = size;
  state_->screen.reset();
  state_->fedSequence.reset();
  return std::nullopt;
}

bool ScreenMirror::feedNow(const std::vector<ScrollbackBuffer::Chunk>& chunks, bool reset) {
  if (reset) {
    state_->screen.reset();
    state_->fedSequence.reset();
  }
  for (const auto& chunk : chunks) {
    if (state_->fedSequence && *state_->fedSequence >= chunk.sequence) continue;
    if (!state_->screen) state_->screen = freshScreen(state_->size);
    state_->screen->feed(chunk.bytes);
    state_->fedSequence = chunk.sequence;
  }
  return state_->fedSequence.has_value();
}

std::optional<ScreenMirror::Rendered> ScreenMirror::renderNow(const std::vector<ScrollbackBuffer::Chunk>& chunks,
                                                              bool reset, const PrivateModeScanner& modes) {
  if (!feedNow(chunks, reset)) return std::nullopt;
  return Rendered{state_->screen->render(modes), *state_->fedSequence};
}

std::optional<std::vector<std::string>> ScreenMirror::linesNow(const std::vector<ScrollbackBuffer::Chunk>& chunks,
                                                               bool reset) {
  if (!feedNow(chunks, reset)) return std::nullopt;
  const auto& screen = *state_->screen;
  std::vector<std::string> rows;
  rows.reserve(static_cast<std::size_t>(screen.rows()));
  for (std::int64_t row = 0; row < screen.rows(); ++row) rows.push_back(screen.rowText(row));
  return rows;
}

std::shared_ptr<detail::SerialQueue> ScreenMirror::startedQueue() {
  if (!queue_) queue_ = std::make_shared<detail::SerialQueue>("quorvantel.screen");
  return queue_;
}

template <class Result, class Work>
concurrency::Async<Result> ScreenMirror::onQueue(Work work) {
  const auto executor = co_await asio::this_coro::executor;
  auto job = [queue = startedQueue(), executor, work = std::move(work)](concurrency::Waiter<Result> waiter) mutable {
    queue->post([executor, work = std::move(work), waiter = std::move(waiter)]() mutable {
      detail::resumeFromQueue(executor, std::move(waiter), work());
    });
  };
  auto result = co_await concurrency::suspend<Result>(executor, std::move(job));
  co_return result;
}

// Each work is named before it is awaited on: g++ 12 destroys some temporaries of a co_await twice.
concurrency::Async<std::optional<std::uint64_t>> ScreenMirror::prepare(domain::TerminalSize size) {
  // Before the first render no queue touches the state: the caller's thread may.
  if (!queue_) co_return prepareNow(size);
  auto work = [this, size] { return prepareNow(size); };
  auto fed = co_await onQueue<std::optional<std::uint64_t>>(std::move(work));
  co_return fed;
}

concurrency::Async<std::optional<ScreenMirror::Rendered>> ScreenMirror::render(std::vector<ScrollbackBuffer::Chunk> chunks,
                                                                               bool reset, PrivateModeScanner modes) {
  auto work = [this, chunks = std::move(chunks), reset, modes = std::move(modes)] { return renderNow(chunks, reset, modes); };
  auto rendered = co_await onQueue<std::optional<Rendered>>(std::move(work));
  co_return rendered;
}

concurrency::Async<std::optional<std::vector<std::string>>> ScreenMirror::lines(
    std::vector<ScrollbackBuffer::Chunk> chunks, bool reset) {
  auto work = [this, chunks = std::move(chunks), reset] { return linesNow(chunks, reset); };
  auto rows = co_await onQueue<std::optional<std::vector<std::string>>>(std::move(work));
  co_return rows;
}

}  // namespace qv::terminal
