// Routing, refusals, timing, journal records and diagnostic events of every request.
#include "AgentCore/ServiceRegistry.h"

#include <fmt/format.h>

#include <cmath>

#include "AgentCore/OperationNaming.h"
#include "Diagnostics/LogSubsystem.h"

namespace qv::agent {

using concurrency::Async;
using diagnostics::DiagnosticEvent;
using Level = DiagnosticEvent::Level;
using Area = DiagnosticEvent::Area;

ServiceRegistry::ServiceRegistry(std::shared_ptr<AccessRecording> journal,
                                 std::shared_ptr<diagnostics::DiagnosticRecording> diagnostics,
                                 std::shared_ptr<AgentPermissionsProviding> permissions, WallClock clock,
                                 const diagnostics::OperationSignposts& signposts)
    : journal_(std::move(journal)),
      diagnostics_(std::move(diagnostics)),
      permissions_(std::move(permissions)),
      clock_(std::move(clock)),
      signposts_(signposts) {}

const diagnostics::OperationSignposts& ServiceRegistry::operationSignposts() {
  static const diagnostics::OperationSignposts shared(diagnostics::LogSubsystem::agent,
                                                      diagnostics::LogCategory::operations);
  return shared;
}

void ServiceRegistry::registerService(std::shared_ptr<AgentService> service) {
  QV_PRECONDITION(service);
  std::lock_guard lock(mutex_);
  const auto domain = service->domain();
  services_[domain] = std::move(service);
}

std::set<wire::ServiceDomain> ServiceRegistry::registeredDomains() const {
  std::lock_guard lock(mutex_);
  std::set<wire::ServiceDomain> domains;
  for (const auto& [domain, service] : services_) domains.insert(domain);
  return domains;
}

std::shared_ptr<AgentService> ServiceRegistry::service(wire::ServiceDomain domain) const {
  std::lock_guard lock(mutex_);
  auto found = services_.find(domain);
  return found == services_.end() ? nullptr : found->second;
}

bool ServiceRegistry::isJournaled(wire::MessageType type) {
  using wire::MessageType;
  static constexpr MessageType unjournaled[] = {
      MessageType::terminalInput,     MessageType::reportDeviceCopy,
      MessageType::transferChunk,     MessageType::acknowledgeTransferChunk,
      MessageType::requestUploadAcknowledgements, MessageType::previewTunnelData,
      MessageType::previewTunnelWindow, MessageType::previewTunnelHalfClose,
  };
  for (auto excluded : unjournaled)
    if (excluded == type) return false;
  return true;
}

Area ServiceRegistry::diagnosticArea(wire::MessageType type) {
  using wire::ServiceDomain;
  auto domain = type.domain();
  if (!domain) return Area::connection;
  switch (*domain) {
    case ServiceDomain::control:
    case ServiceDomain::workspace: return Area::connection;
    case ServiceDomain::terminal: return Area::terminal;
    case ServiceDomain::files:
    case ServiceDomain::transfer:
    case ServiceDomain::search:
    case ServiceDomain::databases: return Area::files;
    case ServiceDomain::git: return Area::git;
    case ServiceDomain::processes:
    case ServiceDomain::localPreview: return Area::processes;
    case ServiceDomain::ai: return Area::ai;
    case ServiceDomain::notifications: return Area::notifications;
    case ServiceDomain::continuousDelivery: return Area::builds;
  }
  return Area::connection;
}

std::string_view ServiceRegistry::switchedOffReason(domain::AgentAbility ability) {
  using domain::AgentAbility;
  switch (ability) {
    case AgentAbility::terminateProcesses: return "terminating processes is turned off on this computer";
    case AgentAbility::manageProcesses: return "managing processes is turned off on this computer";
    case AgentAbility::enterSecrets: return "entering secrets is turned off on this computer";
    case AgentAbility::continueTerminalSessions: return "continuing sessions from terminals of this computer is turned off on this computer";
    case AgentAbility::previewLocalPorts: return "local server preview is turned off on this computer";
    case AgentAbility::changeDatabases: return "changing databases is turned off on this computer";
    case AgentAbility::readSimulatorDatabases: return "reading simulator databases is turned off on this computer";
  }
  return "turned off on this computer";
}

std::string ServiceRegistry::durationText(std::chrono::microseconds elapsed) {
  if (elapsed < std::chrono::seconds(1)) {
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return fmt::format("{} ms", milliseconds < 0 ? 0 : milliseconds);
  }
  // Tenths of a second, rounded to nearest with ties to even.
  const double tenths = std::nearbyint(static_cast<double>(elapsed.count()) / 100000.0);
  return fmt::format("{:.1f} sec", tenths / 10.0);
}

std::string ServiceRegistry::byteCountText(std::int64_t bytes) {
  if (bytes == 0) return "Zero bytes";
  if (bytes == 1) return "1 byte";
  if (bytes > -1000 && bytes < 1000) return fmt::format("{} bytes", bytes);
  static constexpr std::string_view units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  while (std::fabs(value) >= 999.5 && unit + 1 < std::size(units)) {
    value /= 1000.0;
    ++unit;
  }
  // Kilobytes whole, megabytes with one decimal, larger units with two.
  const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
  return fmt::format("{:.{}f} {}", value, decimals, units[unit]);
}

Async<void> ServiceRegistry::journal(const ServiceRequest& request, AccessOutcome outcome,
                                     std::optional<AccessSubject> subject) {
  if (!journal_ || !isJournaled(request.messageType)) co_return;
  std::optional<domain::DeviceID> device = request.session.device;
  co_await journal_->record(request.messageType, std::move(device), std::move(outcome), std::move(subject));
}

namespace {

std::vector<DiagnosticEvent::Detail> subjectDetails(const std::optional<AccessSubject>& subject) {
  std::vector<DiagnosticEvent::Detail> details;
  if (!subject) return details;
  if (subject->path) details.push_back({"what", *subject->path, true});
  if (subject->detail) details.push_back({"detail", *subject->detail, true});
  if (subject->bytes) details.push_back({"size", ServiceRegistry::byteCountText(*subject->bytes), false});
  return details;
}

std::string titleBase(wire::MessageType type, const std::optional<AccessSubject>& subject) {
  return OperationNaming::title(type, subject ? subject->kind : std::nullopt);
}

}  // namespace

Async<void> ServiceRegistry::recordOperation(const ServiceRequest& request, const AccessOutcome& outcome,
                                             const std::optional<AccessSubject>& subject, Timestamp startedAt) {
  if (!diagnostics_ || !isJournaled(request.messageType)) co_return;
  const auto elapsed = clock_() - startedAt;
  const auto area = diagnosticArea(request.messageType);
  const auto base = titleBase(request.messageType, subject);
  auto details = subjectDetails(subject);
  const DiagnosticEvent::Detail took{"took", durationText(elapsed), false};
  // The event is built before the await: g++ 12 mishandles temporaries inside a co_await expression.
  DiagnosticEvent event;
  if (std::holds_alternative<AccessOutcomeCase::unsupported>(outcome)) {
    event = DiagnosticEvent::make(Level::warning, area, "Unknown operation requested",
                                  {{"code", fmt::format("0x{:04X}", request.messageType.rawValue), false}});
  } else if (const auto* failed = std::get_if<AccessOutcomeCase::failed>(&outcome)) {
    details.push_back({"reason", failed->code, false});
    details.push_back(took);
    event = DiagnosticEvent::make(Level::failure, area, base + " \u2014 failed", std::move(details));
  } else {
    details.push_back(took);
    const bool isSlow = elapsed >= std::chrono::seconds(1);
    event = DiagnosticEvent::make(isSlow ? Level::warning : Level::routine, area,
                                  isSlow ? base + " \u2014 unusually slow" : base, std::move(details));
  }
  co_await diagnostics_->record(std::move(event));
}

Async<void> ServiceRegistry::recordRefusal(const ServiceRequest& request, domain::AgentAbility ability,
                                           const std::optional<AccessSubject>& subject) {
  if (!diagnostics_ || !isJournaled(request.messageType)) co_return;
  auto details = subjectDetails(subject);
  details.push_back({"reason", std::string(switchedOffReason(ability)), false});
  auto event = DiagnosticEvent::make(Level::warning, diagnosticArea(request.messageType),
                                     titleBase(request.messageType, subject) + " \u2014 denied", std::move(details));
  co_await diagnostics_->record(std::move(event));
}

Async<ServiceOutcome> ServiceRegistry::handle(ServiceRequest request) {
  // Route.
  const auto domain = request.messageType.domain();
  auto target = domain ? service(*domain) : nullptr;
  if (!target) {
    AccessOutcome unsupported = AccessOutcomeCase::unsupported{};
    std::optional<AccessSubject> noSubject;
    co_await journal(request, std::move(unsupported), std::move(noSubject));
    co_return failureOutcome(ServiceFailure::unsupportedOperation);
  }

  // Capability. A session that holds nothing may use nothing, not even what needs no right.
  const auto required = target->requiredCapability(request.messageType);
  const auto held = request.session.capabilities;
  if (required.isEmpty() && held.isEmpty()) co_return failureOutcome(ServiceFailure::notAuthorized);
  if (!held.contains(required)) {
    auto subject = target->accessSubject(request);
    AccessOutcome denied = AccessOutcomeCase::denied{};
    co_await journal(request, std::move(denied), std::move(subject));
    co_return failureOutcome(ServiceFailure::notPermittedForDevice);
  }

  // The owner's switch.
  if (auto ability = target->requiredAbility(request); ability && permissions_) {
    const auto switches = co_await permissions_->current();
    if (!switches.allows(*ability)) {
      auto subject = target->accessSubject(request);
      AccessOutcome denied = AccessOutcomeCase::denied{};
      co_await journal(request, std::move(denied), subject);
      co_await recordRefusal(request, *ability, subject);
      co_return failureOutcome(ServiceFailure::disabledOnMac(*ability));
    }
  }

  // Serve.
  const auto startedAt = clock_();
  const auto interval = signposts_.begin("operation", request.messageType.rawValue);
  const auto type = request.messageType;
  ServiceOutcome outcome = co_await target->handle(request);
  const bool isFailed = std::holds_alternative<ServiceOutcomeCase::failure>(outcome) ||
                        std::holds_alternative<ServiceOutcomeCase::unsupported>(outcome);
  signposts_.end(interval, isFailed ? diagnostics::OperationInterval::Outcome::failed
                                    : diagnostics::OperationInterval::Outcome::succeeded);

  // Account.
  AccessOutcome accessOutcome = AccessOutcomeCase::succeeded{};
  if (const auto* failure = std::get_if<ServiceOutcomeCase::failure>(&outcome))
    accessOutcome = AccessOutcomeCase::failed{failure->failure.code};
  else if (std::holds_alternative<ServiceOutcomeCase::unsupported>(outcome))
    accessOutcome = AccessOutcomeCase::unsupported{};
  std::optional<AccessSubject> subject;
  if (isJournaled(type)) subject = target->accessSubject(request, outcome);
  co_await journal(request, accessOutcome, subject);
  co_await recordOperation(request, accessOutcome, subject, startedAt);
  co_return outcome;
}

}  // namespace qv::agent
