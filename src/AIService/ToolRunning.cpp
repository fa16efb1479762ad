// The defaults every tool process shares.
#include "AIService/ToolRunning.h"

namespace qv::ai {

using concurrency::Async;

ToolOutput::~ToolOutput() = default;
ToolRunning::~ToolRunning() = default;

Async<std::optional<domain::TerminalSize>> ToolRunning::screenSize() {
  co_return std::nullopt;
}
Async<std::optional<qv::Timestamp>> ToolRunning::lastInputAt() {
  co_return std::nullopt;
}
Async<std::optional<terminal::TypedInput>> ToolRunning::typedInput() {
  co_return std::nullopt;
}
Async<bool> ToolRunning::isHandedOff() {
  co_return false;
}
Async<std::optional<std::string>> ToolRunning::programTitle() {
  co_return std::nullopt;
}

Async<std::expected<void, domain::TerminalError>> ToolRunning::sendMessage(std::string,
                                                                           SessionInput encoded) {
  return send(std::move(encoded));
}

Async<bool> ToolRunning::exit(std::chrono::milliseconds) {
  co_await stop();
  const bool running = co_await isRunning();
  co_return !running;
}

Async<Outcome> ToolRunning::stop() {
  return stop(childprocess::ProcessTreeTerminator{});
}

}  // namespace qv::ai
