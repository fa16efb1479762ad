// The slash commands a session's tool understands in its folder, and the subscription to every AI
// session's state changes.
#include "AIService/AISessions.h"
#include "AIService/SlashCommandSources.h"
#include "AgentCore/RequestFraming.h"
#include "AgentCore/ServiceStreamRelay.h"
#include "AgentCore/ai/AIAgentService.h"
#include "AgentCore/ai/AIAgentServiceDetail.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "contracts/AIErrors.h"
#include "contracts/AIRequestContracts.h"

namespace qv::agent {

using concurrency::Async;
using concurrency::CancelToken;

Async<ServiceOutcome> AIAgentService::slashCommands(ServiceRequest request) {
  auto asked = aiservice::decoded<contracts::SlashCommandsRequest>(request);
  if (!asked) co_return failureOutcome(ServiceFailure::malformedMessage);
  auto sessions = parts_.sessions;
  const domain::AISessionID session{asked->session};
  auto context = co_await sessions->commandContext(session);
  if (!context) co_return failureOutcome(failure(contracts::AIErrorCode::sessionNotFound));
  std::optional<std::filesystem::path> folder;
  if (context->directory) folder = std::filesystem::path(*context->directory);
  // The command files are read away from the io threads.
  auto read = [sources = parts_.slashCommands, tool = context->tool.rawValue, folder]() {
    return sources ? sources->list(tool, folder) : ai::SlashCommandList{tool, {}};
  };
  ai::SlashCommandList list{context->tool.rawValue, {}};
  if (parts_.blocking) {
    auto blocking = parts_.blocking;
    auto listed = co_await blocking->run(std::move(read));
    if (listed) list = std::move(*listed);
  } else {
    list = read();
  }
  co_return encodedOutcome(contracts::slashCommandsResponse(domain::AIToolID{list.tool}, list.commands));
}

ServiceOutcome AIAgentService::subscribeToStates() {
  auto source = std::make_shared<ai::AISessions::EventStream>(parts_.sessions->stateEvents());
  auto [items, sink] = ServiceItemStream::makeStream();
  auto convert = [](domain::AISessionEvent event) { return aiservice::jsonItem(contracts::toDTO(event)); };
  // The registry's event streams never fail.
  auto unused = [] { return ServiceFailure::internalError; };
  auto body = [source, sink, convert, unused](CancelToken token) -> Async<void> {
    co_await relayStream(source, sink, convert, unused, token);
  };
  stopWithSink(sink, concurrency::spawn(parts_.executor, std::move(body)));
  return ServiceOutcomeCase::stream{std::move(items)};
}

}  // namespace qv::agent
