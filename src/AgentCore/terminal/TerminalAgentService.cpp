// The terminal domain's message table, the requests that act on one session, and the output attachments:
// one relay task per attach request that turns the session's output elements into stream items and ends
// with the session's final state.
#include "AgentCore/terminal/TerminalAgentService.h"

#include <strings.h>

#include <algorithm>

#include "AgentCore/RequestFraming.h"
#include "AgentCore/journal/AccessSubjects.h"
#include "Concurrency/TaskHandle.h"
#include "Diagnostics/LogSubsystem.h"
#include "TerminalService/PlainOutput.h"
#include "WireProtocol/WireCodec.h"
#include "contracts/TerminalFraming.h"
#include "core/Hash.h"
#include "core/Text.h"
#include "platform/logging/Logger.h"

namespace qv::agent {

using concurrency::Async;
using domain::TerminalError;
using wire::MessageType;
namespace ErrorCase = domain::TerminalErrorCase;
namespace Element = domain::TerminalStreamElementCase;

namespace {

const platform::Logger& terminalLog() {
  static const platform::Logger logger(std::string(diagnostics::LogSubsystem::agent), "terminal");
  return logger;
}

const wire::WireCodec& codec() {
  static const wire::WireCodec shared;
  return shared;
}

ServiceOutcome acknowledgement() { return encodedOutcome(contracts::AcknowledgementDTO{}); }

template <class T>
std::optional<T> decoded(const ServiceRequest& request) {
  auto value = codec().decode<T>(request.payload);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// None for a side below 1; larger sides are held to what a terminal can show.
std::optional<domain::TerminalSize> sizeOf(const contracts::TerminalSizeDTO& size) {
  if (size.columns < 1 || size.rows < 1) return std::nullopt;
  return domain::TerminalSize{std::min(size.columns, TerminalAgentService::largestSide),
                              std::min(size.rows, TerminalAgentService::largestSide)};
}

ServiceFailure invalidSize() { return TerminalAgentService::failure(ErrorCase::invalidSize{}); }

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The item a session's output element becomes; none when an event cannot be written.
std::optional<ServiceStreamItem> itemFor(const domain::TerminalStreamElement& element, const Uuid& session) {
  if (const auto* output = std::get_if<Element::output>(&element)) {
    const auto& chunk = output->chunk;
    return ServiceStreamItem{contracts::TerminalOutputFraming::encode(chunk.sequence, chunk.truncatedBefore,
                                                                      chunk.isHistory, chunk.bytes.span()),
                             true, MessageType::terminalOutput};
  }
  if (const auto* prompt = std::get_if<Element::secretPrompt>(&element)) {
    contracts::SecretPromptEvent event{session, std::nullopt};
    if (prompt->prompt) event.hint = prompt->prompt->hint;
    auto payload = codec().encode(event);
    if (!payload) return std::nullopt;
    return ServiceStreamItem{std::move(*payload), false, MessageType::secretPromptChanged};
  }
  const auto& link = std::get<Element::linkRequest>(element);
  auto address = link.address.text();
  if (!address) return std::nullopt;
  auto payload = codec().encode(contracts::TerminalLinkRequestEvent{session, std::move(*address)});
  if (!payload) return std::nullopt;
  return ServiceStreamItem{std::move(*payload), false, MessageType::terminalLinkRequest};
}

}  // namespace

std::size_t TerminalAgentService::AttachmentKeyHash::operator()(const AttachmentKey& key) const noexcept {
  std::size_t seed = std::hash<Uuid>{}(key.connection.rawValue);
  hashCombine(seed, std::hash<std::uint64_t>{}(key.requestID));
  return seed;
}

TerminalAgentService::TerminalAgentService(std::shared_ptr<terminal::TerminalSessions> sessions, Awaiting awaiting)
    : sessions_(std::move(sessions)), awaiting_(std::move(awaiting)) {}

domain::CapabilitySet TerminalAgentService::requiredCapability(MessageType type) const {
  if (type == MessageType::applySecret) return domain::CapabilitySet::terminal | domain::CapabilitySet::approveHighRisk;
  return domain::CapabilitySet::terminal;
}

std::optional<domain::AgentAbility> TerminalAgentService::requiredAbility(MessageType type) const {
  if (type == MessageType::applySecret) return domain::AgentAbility::enterSecrets;
  return std::nullopt;
}

ServiceFailure TerminalAgentService::failure(const TerminalError& error) {
  auto payload = contracts::terminalErrorPayload(error);
  return ServiceFailure{std::move(payload.code), std::move(payload.domain), payload.retryable, std::nullopt};
}

Async<ServiceOutcome> TerminalAgentService::handle(ServiceRequest request) {
  const auto type = request.messageType;
  if (type == MessageType::listTerminalSessions) co_return co_await listSessions(std::move(request));
  if (type == MessageType::openTerminal) co_return co_await openSession(std::move(request));
  if (type == MessageType::attachTerminal) co_return co_await attachSession(std::move(request));
  if (type == MessageType::terminalInput) co_return co_await sendInput(std::move(request));
  if (type == MessageType::resizeTerminal) co_return co_await resizeSession(std::move(request));
  if (type == MessageType::signalTerminal) co_return co_await signalSession(std::move(request));
  if (type == MessageType::closeTerminal) co_return co_await closeSession(std::move(request));
  if (type == MessageType::runCommand) co_return co_await runMarkedCommand(std::move(request));
  if (type == MessageType::applySecret) co_return co_await applySecret(std::move(request));
  if (type == MessageType::sendTerminalMessage) co_return co_await submitMessage(std::move(request));
  co_return ServiceOutcomeCase::unsupported{};
}

// MARK: Listing and opening

Async<std::optional<std::string>> TerminalAgentService::progressLine(const domain::TerminalSession& session) {
  if (!std::holds_alternative<domain::TerminalSessionStateCase::running>(session.state) || !session.hasForegroundWork)
    co_return std::nullopt;
  const Bytes tail = co_await sessions_->recentOutput(session.id, progressTailBytes);
  if (tail.empty()) co_return std::nullopt;
  const std::string text = terminal::PlainOutput::text(tail.span());
  std::optional<std::string> last;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const auto line = trimmed(std::string_view(text).substr(start, end - start));
    if (!line.empty()) last = std::string(line);
    start = end + 1;
  }
  co_return last;
}

Async<ServiceOutcome> TerminalAgentService::listSessions(ServiceRequest) {
  std::unordered_set<domain::TerminalSessionID> waiting;
  if (awaiting_) waiting = co_await awaiting_();
  const auto listed = co_await sessions_->sessions();
  contracts::TerminalSessionListDTO list;
  for (const auto& session : listed) {
    auto line = co_await progressLine(session);
    std::optional<std::string_view> shown;
    if (line) shown = *line;
    list.sessions.push_back(contracts::toDTO(session, waiting.contains(session.id), shown));
  }
  co_return encodedOutcome(list);
}

Async<ServiceOutcome> TerminalAgentService::openSession(ServiceRequest request) {
  auto asked = decoded<contracts::OpenSessionRequest>(request);
  if (!asked) co_return failureOutcome(ServiceFailure::malformedMessage);
  auto size = sizeOf(asked->size);
  if (!size) co_return failureOutcome(invalidSize());
  auto opened = co_await sessions_->open(domain::WorkspaceID{asked->workspace}, asked->directory, *size);
  if (!opened) {
    auto refused = failure(opened.error());
    terminalLog().error("the session did not open: %{public}s", {platform::publicValue(refused.code)});
    co_return failureOutcome(std::move(refused));
  }
  terminalLog().notice("the session is open, %{public}ld×%{public}ld",
                       {platform::publicValue(std::to_string(size->columns)),
                        platform::publicValue(std::to_string(size->rows))});
  co_return encodedOutcome(contracts::toDTO(*opened));
}

// MARK: Requests on one session

Async<ServiceOutcome> TerminalAgentService::resizeSession(ServiceRequest request) {
  auto asked = decoded<contracts::ResizeSessionRequest>(request);
  if (!asked) co_return failureOutcome(ServiceFailure::malformedMessage);
  auto size = sizeOf(asked->size);
  if (!size) co_return failureOutcome(invalidSize());
  auto resized = co_await sessions_->resize(domain::TerminalSessionID{asked->session}, *size);
  if (!resized) co_return failureOutcome(failure(resized.error()));
  co_return acknowledgement();
}

Async<ServiceOutcome> TerminalAgentService::signalSession(ServiceRequest request) {
  auto asked = decoded<contracts::SignalSessionRequest>(request);
  if (!asked) co_return failureOutcome(ServiceFailure::malformedMessage);
  auto session = co_await sessions_->lookup(domain::TerminalSessionID{asked->session});
  if (!session) co_return failureOutcome(failure(session.error()));
  auto sent = co_await (*session)->signal(contracts::toDomain(asked->signal));
  if (!sent) co_return failureOutcome(failure(sent.error()));
  co_return acknowledgement();
}

Async<ServiceOutcome> TerminalAgentService::closeSession(ServiceRequest request) {
  auto asked = decoded<contracts::CloseSessionRequest>(request);
  if (!asked) co_return failureOutcome(ServiceFailure::malformedMessage);
  auto closed = co_await sessions_->close(domain::TerminalSessionID{asked->session});
  if (!closed) co_return failureOutcome(failure(closed.error()));
  co_return acknowledgement();
}

Async<ServiceOutcome> TerminalAgentService::runMarkedCommand(ServiceRequest request) {
  auto asked = decoded<contracts::RunMarkedCommandRequest>(request);
  if (!asked) co_return failureOutcome(ServiceFailure::malformedMessage);
  auto session = co_await sessions_->lookup(domain::TerminalSessionID{asked->session});
  if (!session) co_return failureOutcome(failure(session.error()));
  auto mark = co_await (*session)->runMarked(std::move(asked->command));
  if (!mark) co_return failureOutcome(failure(mark.error()));
  co_return encodedOutcome(contracts::toDTO(*mark));
}

Async<ServiceOutcome> TerminalAgentService::applySecret(ServiceRequest request) {
  auto frame = contracts::TerminalSecretFraming::decode(request.payload.span());
  // The frame holds its own copy now; this one is wiped at once.
  explicit_bzero(request.payload.data.data(), request.payload.data.size());
  if (!frame) co_return failureOutcome(ServiceFailure::malformedMessage);
  auto session = co_await sessions_->lookup(domain::TerminalSessionID{frame->session});
  if (!session) co_return failureOutcome(failure(session.error()));
  auto applied = co_await (*session)->enterSecret(std::move(frame->secret));
  if (!applied) co_return failureOutcome(failure(applied.error()));
  co_return acknowledgement();
}

Async<ServiceOutcome> TerminalAgentService::submitMessage(ServiceRequest request) {
  using Action = contracts::TerminalSubmitRequest::Action;
  auto asked = decoded<contracts::TerminalSubmitRequest>(request);
  if (!asked) co_return failureOutcome(ServiceFailure::malformedMessage);
  if (asked->action == Action::submit && !asked->text) co_return failureOutcome(ServiceFailure::malformedMessage);
  const std::int64_t length = asked->text ? static_cast<std::int64_t>(qv::text::graphemeCount(*asked->text)) : 0;
  std::expected<terminal::SubmissionOutcome, TerminalError> outcome;
  auto session = co_await sessions_->lookup(domain::TerminalSessionID{asked->session});
  if (!session) {
    outcome = std::unexpected(session.error());
  } else if (asked->action == Action::withdraw) {
    outcome = co_await (*session)->withdraw(asked->message);
  } else {
    outcome = co_await (*session)->submit(std::move(*asked->text), asked->message);
  }
  if (!outcome) {
    auto refused = failure(outcome.error());
    terminalLog().error("message submit failed: %{public}s", {platform::publicValue(refused.code)});
    co_return failureOutcome(std::move(refused));
  }
  const bool delivered = *outcome == terminal::SubmissionOutcome::delivered;
  terminalLog().notice("message %{public}s: %{public}ld characters → %{public}s",
                       {platform::publicValue(asked->action == Action::submit ? "submit" : "withdraw"),
                        platform::publicValue(std::to_string(length)),
                        platform::publicValue(delivered ? "delivered" : "withdrawn")});
  using Outcome = contracts::TerminalSubmitResponse::Outcome;
  co_return encodedOutcome(contracts::TerminalSubmitResponse{delivered ? Outcome::delivered : Outcome::withdrawn});
}

// MARK: Attachments

std::int64_t TerminalAgentService::attachmentCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(attachments_.size());
}

void TerminalAgentService::removeAttachment(const AttachmentKey& key) {
  std::lock_guard lock(mutex_);
  attachments_.erase(key);
}

std::optional<domain::TerminalSessionID> TerminalAgentService::attachedSession(const AttachmentKey& key) const {
  std::lock_guard lock(mutex_);
  auto found = attachments_.find(key);
  if (found == attachments_.end()) return std::nullopt;
  return found->second;
}

Async<contracts::TerminalSessionStateDTO> TerminalAgentService::finalState(domain::TerminalSessionID session) {
  const auto listed = co_await sessions_->sessions();
  for (const auto& candidate : listed) {
    if (candidate.id == session) co_return contracts::toDTO(candidate.state);
  }
  co_return contracts::toDTO(domain::TerminalSessionState{
      domain::TerminalSessionStateCase::terminated{domain::TerminationReason::closedByUser}});
}

Async<ServiceOutcome> TerminalAgentService::attachSession(ServiceRequest request) {
  auto asked = decoded<contracts::AttachSessionRequest>(request);
  if (!asked) co_return failureOutcome(ServiceFailure::malformedMessage);
  const domain::TerminalSessionID id{asked->session};
  auto session = co_await sessions_->lookup(id);
  if (!session) {
    auto refused = failure(session.error());
    terminalLog().error("attaching failed: %{public}s", {platform::publicValue(refused.code)});
    co_return failureOutcome(std::move(refused));
  }
  auto elements = co_await (*session)->subscribe(asked->fromSequence, request.delivery, asked->acceptsLinks.value_or(false),
                                                 asked->screenFirst.value_or(false));
  const AttachmentKey key{request.session.connection, request.requestID};
  const auto listed = co_await sessions_->sessions();
  {
    // Entries of sessions the registry has forgotten go with every new attachment.
    std::unordered_set<domain::TerminalSessionID> known;
    for (const auto& each : listed) known.insert(each.id);
    std::lock_guard lock(mutex_);
    std::erase_if(attachments_, [&known](const auto& entry) { return !known.contains(entry.second); });
    attachments_.insert_or_assign(key, id);
  }

  auto [items, output] = ServiceItemStream::makeStream();
  // Holds the service weakly: an attachment never keeps it alive.
  auto relay = [weak = weak_from_this(), pty = std::weak_ptr(*session), elements, output, key,
                id](concurrency::CancelToken token) -> Async<void> {
    for (;;) {
      auto element = co_await elements->next(token);
      if (!element) break;
      auto item = itemFor(*element, id.rawValue);
      if (!item) continue;
      if (std::holds_alternative<concurrency::yield_result::Terminated>(output.yield(std::move(*item)))) break;
      // One element at a time: the next is taken once the device's side has taken this one, so output a
      // signal drops is not already waiting here.
      co_await output.drained(token);
    }
    // A relay stopped before the output ended leaves no subscriber behind (it would keep an idle session
    // from its time-out).
    if (auto subscribed = pty.lock()) co_await subscribed->unsubscribe(elements->id());
    auto self = weak.lock();
    if (self) self->removeAttachment(key);
    if (!token.stop_requested()) {
      contracts::TerminalSessionStateDTO state{contracts::TerminalSessionStateDTO::Kind::terminated, std::nullopt,
                                               contracts::TerminationReasonDTO::closedByUser};
      if (self) state = co_await self->finalState(id);
      if (auto payload = codec().encode(contracts::TerminalSessionStateEvent{id.rawValue, state}))
        output.yield(ServiceStreamItem{std::move(*payload), false, MessageType::subscribeTerminalState});
    }
    output.finish();
  };
  auto executor = co_await asio::this_coro::executor;
  auto task = concurrency::spawn(executor, std::move(relay));
  // The device cancelling or its connection ending stops the relay, which ends the subscription.
  output.onTermination([task](concurrency::StreamTermination) { task.cancel(); });
  co_return ServiceOutcomeCase::stream{std::move(items)};
}

Async<ServiceOutcome> TerminalAgentService::sendInput(ServiceRequest request) {
  const auto attached = attachedSession(AttachmentKey{request.session.connection, request.requestID});
  if (!attached) co_return failureOutcome(failure(ErrorCase::sessionNotFound{}));
  auto session = co_await sessions_->lookup(*attached);
  if (!session) co_return failureOutcome(failure(session.error()));
  auto written = co_await (*session)->write(std::move(request.payload));
  if (!written) co_return failureOutcome(failure(written.error()));
  co_return ServiceOutcomeCase::accepted{};
}

// MARK: Access subjects

std::optional<AccessSubject> TerminalAgentService::accessSubject(const ServiceRequest& request) const {
  return accessReferences_.resolve(
      AccessSubjects::terminal(PeekedRequest{request.messageType, request.payload.span(), request.isBinary}));
}

std::optional<AccessSubject> TerminalAgentService::accessSubject(const ServiceRequest& request,
                                                                 const ServiceOutcome& outcome) const {
  auto subject = accessSubject(request);
  PeekedResponse response;
  if (const auto* answered = std::get_if<ServiceOutcomeCase::response>(&outcome)) response = answered->payload.span();
  const bool opened = request.messageType == MessageType::openTerminal;
  for (const auto& [session, workspace] : AccessSubjects::announcedTerminalSessions(response, request.messageType)) {
    AccessSubject remembered{.workspace = workspace.text()};
    if (opened && subject) remembered.path = subject->path;
    accessReferences_.remember(remembered, session);
  }
  return subject;
}

}  // namespace qv::agent
