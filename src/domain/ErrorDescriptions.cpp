// How the domain's failures describe themselves in logs: type, area and case, never a payload text.
#include <string>
#include <variant>

#include "core/Error.h"
#include "domain/ConnectionFailure.h"
#include "domain/DomainFailure.h"
#include "domain/ProcessSnapshot.h"
#include "domain/Workspace.h"

namespace qv::domain {
namespace {

template <class... Cases>
qv::ErrorInfo caseInfo(const char* typeName, const char* area, const std::variant<Cases...>& value) {
  return qv::ErrorInfo{typeName, area, static_cast<std::int64_t>(value.index()), std::nullopt};
}

}  // namespace

namespace ConnectionFailureCase {
qv::ErrorInfo errorInfo(const ConnectionFailure& failure) { return caseInfo("ConnectionFailure", "connection", failure); }
}  // namespace ConnectionFailureCase

namespace LaunchFailureReasonCase {
qv::ErrorInfo errorInfo(const LaunchFailureReason& reason) {
  auto info = caseInfo("LaunchFailureReason", "process", reason);
  if (auto system = qv::as<systemError>(reason)) info.underlying = "errno " + std::to_string(system->code);
  return info;
}
}  // namespace LaunchFailureReasonCase

namespace ProcessErrorCase {
qv::ErrorInfo errorInfo(const ProcessError& error) {
  auto info = caseInfo("ProcessError", "process", error);
  if (auto launch = qv::as<launchFailed>(error)) info.underlying = qv::describe(errorInfo(launch->reason));
  if (auto signal = qv::as<signalFailed>(error)) info.underlying = "errno " + std::to_string(signal->code);
  return info;
}
}  // namespace ProcessErrorCase

namespace WorkspaceErrorCase {
qv::ErrorInfo errorInfo(const WorkspaceError& error) {
  auto info = caseInfo("WorkspaceError", "workspace", error);
  if (auto path = qv::as<malformedPath>(error))
    info.underlying = "PathNormalizer.Rejection." + std::string(qv::rawValue(path->rejection));
  return info;
}
}  // namespace WorkspaceErrorCase

namespace DomainFailureCase {
qv::ErrorInfo errorInfo(const DomainFailure& failure) {
  auto info = caseInfo("DomainFailure", "domain", failure);
  info.underlying = std::visit(
      qv::overloaded{
          [](const workspace& value) { return qv::describe(errorInfo(value.error)); },
          [](const connection& value) { return qv::describe(errorInfo(value.failure)); },
          [](const disabledOnMac& value) { return "ability " + value.ability.value_or("unnamed"); },
          [](const file& value) { return qv::describe(caseInfo("FileServiceError", "file", value.error)); },
          [](const transfer& value) { return qv::describe(caseInfo("TransferError", "transfer", value.error)); },
          [](const search& value) { return qv::describe(caseInfo("SearchError", "search", value.error)); },
          [](const git& value) { return qv::describe(caseInfo("GitServiceError", "git", value.error)); },
          [](const terminal& value) { return qv::describe(caseInfo("TerminalError", "terminal", value.error)); },
          [](const ai& value) { return qv::describe(caseInfo("AIServiceError", "ai", value.error)); },
      },
      failure);
  return info;
}
}  // namespace DomainFailureCase

}  // namespace qv::domain
