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

concurrency::Async<std::optional<std::uint64_t>> ScreenMirror::prepare(domain::TerminalSize size) {
  // Before the first render no queue touches the state: the caller's thread may.
  if (!queue_) co_return prepareNow(size);
  const auto executor = co_await asio::this_coro::executor;
  auto job = [this, queue = queue_, executor, size](concurrency::Waiter<std::optional<std::uint64_t>> waiter) mutable {
    queue->post([this, executor, size, waiter = std::move(waiter)]() mutable {
      detail::resumeFromQueue(executor, std::move(waiter), prepareNow(size));
    });
  };
  auto fed = co_await concurrency::suspend<std::optional<std::uint64_t>>(executor, std::move(job));
  co_return fed;
}

concurrency::Async<std::optional<ScreenMirror::Rendered>> ScreenMirror::render(std::vector<ScrollbackBuffer::Chunk> chunks,
                                                                               bool reset, PrivateModeScanner modes) {
  const auto executor = co_await asio::this_coro::executor;
  auto job = [this, queue = startedQueue(), executor, chunks = std::move(chunks), reset,
              modes = std::move(modes)](concurrency::Waiter<std::optional<Rendered>> waiter) mutable {
    queue->post([this, executor, chunks = std::move(chunks), reset, modes = std::move(modes),
                 waiter = std::move(waiter)]() mutable {
      detail::resumeFromQueue(executor, std::move(waiter), renderNow(chunks, reset, modes));
    });
  };
  auto rendered = co_await concurrency::suspend<std::optional<Rendered>>(executor, std::move(job));
  co_return rendered;
}

concurrency::Async<std::optional<std::vector<std::string>>> ScreenMirror::lines(
    std::vector<ScrollbackBuffer::Chunk> chunks, bool reset) {
  using Lines = std::optional<std::vector<std::string>>;
  const auto executor = co_await asio::this_coro::executor;
  auto job = [this, queue = startedQueue(), executor, chunks = std::move(chunks), reset](concurrency::Waiter<Lines> waiter) mutable {
    queue->post([this, executor, chunks = std::move(chunks), reset, waiter = std::move(waiter)]() mutable {
      detail::resumeFromQueue(executor, std::move(waiter), linesNow(chunks, reset));
    });
  };
  auto rows = co_await concurrency::suspend<Lines>(executor, std::move(job));
  co_return rows;
}

}  // namespace qv::terminal
