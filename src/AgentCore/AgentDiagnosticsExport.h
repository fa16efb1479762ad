// The text a device receives when it asks for the diagnostic log: a description of the running agent
// followed by the newest incident lines that fit in a byte budget.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Concurrency/Async.h"
#include "core/Time.h"
#include "Diagnostics/DiagnosticEnvironment.h"
#include "Diagnostics/DiagnosticLog.h"

namespace qv::agent {

struct DiagnosticsText {
  std::string text;
  // Older lines were left out for lack of room.
  bool truncated = false;
  friend bool operator==(const DiagnosticsText&, const DiagnosticsText&) = default;
};

// Where the export reads its lines; the diagnostic log is one.
class DiagnosticExcerpting {
 public:
  virtual ~DiagnosticExcerpting() = default;
  virtual concurrency::Async<diagnostics::DiagnosticExcerpt> excerpt(std::optional<Timestamp> since,
                                                                     std::int64_t maxBytes) = 0;
};

class AgentDiagnosticsExport {
 public:
  static constexpr std::int64_t defaultByteLimit = 3145728;

  AgentDiagnosticsExport(std::shared_ptr<DiagnosticExcerpting> log, diagnostics::DiagnosticEnvironment environment,
                         std::int64_t byteLimit = defaultByteLimit)
      : log_(std::move(log)), environment_(std::move(environment)), byteLimit_(byteLimit) {}

  // Over the agent's own diagnostic log.
  static AgentDiagnosticsExport over(std::shared_ptr<diagnostics::DiagnosticLog> log,
                                     diagnostics::DiagnosticEnvironment environment,
                                     std::int64_t byteLimit = defaultByteLimit);

  // `period` seconds back from `now` (0 or less: from `now`; absent: the whole log). The text stays
  // within the byte limit unless the header alone exceeds it.
  concurrency::Async<DiagnosticsText> text(std::optional<std::int64_t> period, Timestamp now) const;

 private:
  std::shared_ptr<DiagnosticExcerpting> log_;
  diagnostics::DiagnosticEnvironment environment_;
  std::int64_t byteLimit_;
};

}  // namespace qv::agent
