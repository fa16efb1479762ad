// A session's transcript as a stream that follows it, the watch's page of it, and the images its
// entries carry: which of them a device is offered, what they are called, and one fetched within the
// device's limits.
#include "AIService/AISessions.h"
#include "AgentCore/RequestFraming.h"
#include "AgentCore/ServiceStreamRelay.h"
#include "AgentCore/ai/AIAgentService.h"
#include "AgentCore/ai/AIAgentServiceDetail.h"
#include "AgentCore/ai/TranscriptImageFiles.h"
#include "contracts/AIErrors.h"
#include "contracts/AIRequestContracts.h"
#include "contracts/AITranscriptContracts.h"
#include "contracts/WatchTranscriptPage.h"
#include "core/Time.h"

namespace qv::agent {

using concurrency::Async;
using concurrency::CancelToken;

std::string AIAgentService::imageName(const ai::RecordImage& image, std::int64_t index) {
  return contracts::transcriptImageName(index, image.path, image.mediaType);
}

Async<contracts::TranscriptEntryDTO> transcriptEntryDTO(std::shared_ptr<ai::AISessions> sessions,
                                                        std::shared_ptr<TranscriptImageFiles> imageFiles,
                                                        qv::Uuid session, domain::TranscriptEntry entry) {
  auto dto = contracts::toDTO(entry);
  const domain::AISessionID id{session};
  const auto entryID = domain::entryID(entry);
  auto images = co_await sessions->images(id, entryID);
  if (images.empty()) co_return dto;
  std::vector<contracts::TranscriptImageDTO> shown;
  for (std::size_t index = 0; index < images.size(); ++index) {
    const auto& image = images[index];
    std::optional<TranscriptImageLocation> location;
    if (image.path && imageFiles) location = co_await imageFiles->location(*image.path);
    // Nothing of it could be fetched; the indices of the others still count it.
    if (!image.data && !location) continue;
    const auto position = static_cast<std::int64_t>(index);
    contracts::TranscriptImageDTO offered{position, std::nullopt, std::nullopt, AIAgentService::imageName(image, position)};
    if (location) {
      offered.workspace = location->workspace.rawValue;
      offered.path = location->path;
    }
    shown.push_back(std::move(offered));
  }
  co_return dto.withImages(std::move(shown));
}

Async<ServiceOutcome> AIAgentService::transcript(ServiceRequest request) {
  auto asked = aiservice::decoded<contracts::TranscriptRequest>(request);
  if (!asked) co_return failureOutcome(ServiceFailure::malformedMessage);
  std::optional<domain::EntryID> after;
  if (asked->cursor) after = domain::EntryID{*asked->cursor};
  auto sessions = parts_.sessions;
  const domain::AISessionID session{asked->session};
  auto followed = co_await sessions->transcript(session, after);
  if (!followed) co_return failureOutcome(failure(followed.error()));

  using Entries = ai::AISessions::TranscriptStream;
  auto source = std::make_shared<Entries>(std::move(*followed));
  auto [items, sink] = ServiceItemStream::makeStream();
  auto convert = [sessions, imageFiles = parts_.imageFiles,
                  session = asked->session](domain::TranscriptEntry entry) -> Async<std::optional<ServiceStreamItem>> {
    auto dto = co_await transcriptEntryDTO(sessions, imageFiles, session, std::move(entry));
    co_return aiservice::jsonItem(dto);
  };
  auto fail = [](domain::AIServiceError error) { return AIAgentService::failure(error); };
  auto body = [source, sink, convert, fail](CancelToken token) -> Async<void> {
    co_await relayStream(source, sink, convert, fail, token);
  };
  stopWithSink(sink, concurrency::spawn(parts_.executor, std::move(body)));
  co_return ServiceOutcomeCase::stream{std::move(items)};
}

// Every entry is converted, one after the other, before the page builder keeps the few of its page.
Async<ServiceOutcome> AIAgentService::transcriptPage(ServiceRequest request) {
  auto asked = aiservice::decoded<contracts::TranscriptPageRequest>(request);
  if (!asked) co_return failureOutcome(ServiceFailure::malformedMessage);
  auto sessions = parts_.sessions;
  const domain::AISessionID session{asked->session};
  auto entries = co_await sessions->transcriptEntries(session);
  if (!entries) co_return failureOutcome(failure(entries.error()));
  std::vector<contracts::TranscriptEntryDTO> shown;
  shown.reserve(entries->size());
  for (auto& entry : *entries) {
    auto dto = co_await transcriptEntryDTO(sessions, parts_.imageFiles, asked->session, std::move(entry));
    shown.push_back(std::move(dto));
  }
  const auto takenAt = parts_.now ? parts_.now() : SystemClock::shared().now();
  co_return encodedOutcome(
      contracts::WatchTranscriptPage::make(shown, asked->before, std::nullopt, std::nullopt, takenAt));
}

Async<ServiceOutcome> AIAgentService::transcriptImage(ServiceRequest request) {
  auto asked = aiservice::decoded<contracts::TranscriptImageRequest>(request);
  if (!asked || asked->index < 0) co_return failureOutcome(ServiceFailure::malformedMessage);
  auto unavailable = [] { return failureOutcome(failure(contracts::AIErrorCode::imageUnavailable)); };
  auto sessions = parts_.sessions;
  const domain::AISessionID session{asked->session};
  const domain::EntryID entry{asked->entry};
  auto images = co_await sessions->images(session, entry);
  if (static_cast<std::uint64_t>(asked->index) >= images.size()) co_return unavailable();
  const bool fullAccess = request.session.capabilities.contains(domain::CapabilitySet::files);
  TranscriptImageFiles::Reading reading;
  if (parts_.imageFiles) reading = parts_.imageFiles->reading();
  auto image = std::move(images[static_cast<std::size_t>(asked->index)]);
  auto scaled = co_await TranscriptImageFiles::image(std::move(image), *asked, fullAccess, std::move(reading),
                                                     parts_.imageCodec, parts_.blocking);
  if (!scaled) co_return unavailable();
  co_return encodedOutcome(contracts::TranscriptImageResponse{std::move(scaled->data), std::move(scaled->mediaType),
                                                              scaled->pixelWidth, scaled->pixelHeight});
}

}  // namespace qv::agent
