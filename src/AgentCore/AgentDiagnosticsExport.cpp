// The diagnostics text: the environment summary, a blank line, and the excerpt within the budget.
#include "AgentCore/AgentDiagnosticsExport.h"

#include <algorithm>
#include <chrono>

namespace qv::agent {

namespace {

class LogExcerpts final : public DiagnosticExcerpting {
 public:
  explicit LogExcerpts(std::shared_ptr<diagnostics::DiagnosticLog> log) : log_(std::move(log)) {}
  concurrency::Async<diagnostics::DiagnosticExcerpt> excerpt(std::optional<Timestamp> since,
                                                             std::int64_t maxBytes) override {
    return log_->excerpt(since, maxBytes);
  }

 private:
  std::shared_ptr<diagnostics::DiagnosticLog> log_;
};

}  // namespace

AgentDiagnosticsExport AgentDiagnosticsExport::over(std::shared_ptr<diagnostics::DiagnosticLog> log,
                                                    diagnostics::DiagnosticEnvironment environment,
                                                    std::int64_t byteLimit) {
  return AgentDiagnosticsExport(std::make_shared<LogExcerpts>(std::move(log)), std::move(environment), byteLimit);
}

concurrency::Async<DiagnosticsText> AgentDiagnosticsExport::text(std::optional<std::int64_t> period,
                                                                 Timestamp now) const {
  std::string header = environment_.summary() + "\n\n";
  std::optional<Timestamp> since;
  if (period) {
    // Seconds far beyond the clock's range reach back to its start instead of overflowing.
    const std::int64_t seconds = std::clamp<std::int64_t>(*period, 0, std::int64_t{1} << 40);
    since = qv::saturatingAdd(now, -std::chrono::seconds(seconds));
  }
  const std::int64_t budget = std::max<std::int64_t>(0, byteLimit_ - static_cast<std::int64_t>(header.size()));
  auto excerpt = co_await log_->excerpt(since, budget);
  co_return DiagnosticsText{header + excerpt.lines, excerpt.truncated};
}

}  // namespace qv::agent
