// The transfer message types: payloads decoded, operations called, results encoded, the two streamed
// answers (download chunks and upload acknowledgements) and the failure table's wire errors.
#include <asio/this_coro.hpp>

#include "AgentCore/RequestFraming.h"
#include "AgentCore/journal/AccessSubjects.h"
#include "AgentCore/transfers/StreamRoom.h"
#include "AgentCore/transfers/TransferFailures.h"
#include "AgentCore/transfers/TransferService.h"
#include "WireProtocol/WireCodec.h"
#include "contracts/UploadEnvelope.h"

namespace qv::agent {

using concurrency::Async;
using concurrency::CancelToken;
using wire::MessageType;

namespace {

template <class T>
std::expected<T, wire::WireCodecFailure> decoded(const ServiceRequest& request) {
  return wire::WireCodec().decode<T>(request.payload.span());
}

template <class T>
ServiceOutcome answered(const std::expected<T, domain::TransferError>& result) {
  if (!result) return failureOutcome(TransferFailures::serviceFailure(result.error()));
  return encodedOutcome(*result);
}

// What a device hears of a transfer another device began: that there is none.
ServiceOutcome notFound(const qv::Uuid& transfer) {
  return failureOutcome(TransferFailures::serviceFailure(
      domain::TransferErrorCase::transferNotFound{domain::TransferID{transfer}}));
}

Async<bool> yieldChunkItem(ServiceItemStream::Continuation output, contracts::TransferChunkDTO chunk,
                           CancelToken token) {
  ServiceStreamItem item{chunk.encoded(), true, MessageType::transferChunk};
  co_return co_await yieldWithRoom<ServiceStreamItem, ServiceFailure>(std::move(output), std::move(item), token);
}

std::optional<ServiceStreamItem> acknowledgementItem(const contracts::TransferAckDTO& acknowledgement) {
  auto payload = wire::WireCodec().encode(acknowledgement);
  if (!payload) return std::nullopt;
  return ServiceStreamItem{std::move(*payload), false, MessageType::acknowledgeTransferChunk};
}

}  // namespace


Async<ServiceOutcome> TransferService::handle(ServiceRequest request) {
  const MessageType type = request.messageType;
  if (type == MessageType::startDownload) co_return co_await answerBeginDownload(std::move(request));
  if (type == MessageType::transferChunk) {
    if (request.isBinary) co_return co_await answerUploadChunk(std::move(request));
    co_return co_await answerChunkRequest(std::move(request));
  }
  if (type == MessageType::startUpload) co_return co_await answerBeginUpload(std::move(request));
  if (type == MessageType::finishTransfer) co_return co_await answerFinishTransfer(std::move(request));
  if (type == MessageType::cancelTransfer) co_return co_await answerCancel(std::move(request));
  if (settings_.acceptsWindow && type == MessageType::acknowledgeTransferChunk)
    co_return co_await answerAcknowledgement(std::move(request));
  if (settings_.acceptsWindow && type == MessageType::requestUploadAcknowledgements)
    co_return co_await answerUploadAcknowledgements(std::move(request));
  co_return ServiceOutcomeCase::unsupported{};
}

Async<ServiceOutcome> TransferService::answerBeginUpload(ServiceRequest request) {
  auto begin = decoded<contracts::BeginUploadRequest>(request);
  if (!begin) co_return failureOutcome(ServiceFailure::malformedMessage);
  auto result = co_await beginUpload(request.session.device, std::move(*begin));
  co_return answered(result);
}

Async<ServiceOutcome> TransferService::answerBeginDownload(ServiceRequest request) {
  auto begin = decoded<contracts::BeginDownloadRequest>(request);
  if (!begin) co_return failureOutcome(ServiceFailure::malformedMessage);
  auto result = co_await onStrand(&TransferService::beginDownloadOnStrand, std::move(*begin),
                                  std::optional<domain::DeviceID>(request.session.device));
  co_return answered(result);
}

Async<ServiceOutcome> TransferService::answerFinishTransfer(ServiceRequest request) {
  auto finish = decoded<contracts::CompleteTransferRequest>(request);
  if (!finish) co_return failureOutcome(ServiceFailure::malformedMessage);
  if (co_await isForeign(finish->transfer, request.session.device)) co_return notFound(finish->transfer);
  auto result = co_await finishUpload(finish->transfer);
  co_return answered(result);
}

Async<ServiceOutcome> TransferService::answerUploadChunk(ServiceRequest request) {
  auto envelope = contracts::UploadChunkEnvelope::decode(request.payload.span());
  if (!envelope) co_return failureOutcome(ServiceFailure::malformedMessage);
  if (co_await isForeign(envelope->transfer, request.session.device)) co_return notFound(envelope->transfer);
  auto written = co_await writeChunk(std::move(envelope->chunk), envelope->transfer);
  if (!written) co_return failureOutcome(TransferFailures::serviceFailure(written.error()));
  co_return ServiceOutcomeCase::accepted{};
}

Async<ServiceOutcome> TransferService::answerChunkRequest(ServiceRequest request) {
  auto chunks = decoded<contracts::TransferChunksRequest>(request);
  if (!chunks) co_return failureOutcome(ServiceFailure::malformedMessage);
  if (co_await isForeign(chunks->transfer, request.session.device)) co_return notFound(chunks->transfer);
  const bool windowed = settings_.acceptsWindow && chunks->window.has_value();
  const contracts::TransferAckDTO first{chunks->transfer, chunks->offset < 1 ? 0 : chunks->offset};
  auto opened = co_await onStrand(&TransferService::openChunks, std::move(*chunks));
  if (!opened) co_return failureOutcome(TransferFailures::serviceFailure(opened.error()));
  auto [items, output] = ServiceItemStream::makeStream(handOverBuffer());
  // The window's starting acknowledgement goes first, before any chunk is read: the device's
  // acknowledgements pace what follows. The buffer is empty, so it always fits.
  if (windowed) {
    if (auto item = acknowledgementItem(first)) output.yield(std::move(*item));
  }
  auto emit = [output](contracts::TransferChunkDTO chunk, CancelToken token) -> Async<bool> {
    return yieldChunkItem(output, std::move(chunk), token);
  };
  // A read failure ends the answer as the session loop reports any failure that is not the service's.
  auto finish = [output](std::optional<domain::TransferError> failure) {
    if (failure) {
      output.finish(ServiceFailure::internalError);
    } else {
      output.finish();
    }
  };
  auto task = startProducer(*opened, std::move(emit), std::move(finish));
  output.onTermination([task](concurrency::StreamTermination) { task.cancel(); });
  co_return ServiceOutcomeCase::stream{std::move(items)};
}

Async<ServiceOutcome> TransferService::answerCancel(ServiceRequest request) {
  auto cancelled = decoded<contracts::CancelTransferRequest>(request);
  if (!cancelled) co_return failureOutcome(ServiceFailure::malformedMessage);
  // Another device's transfer is answered as an unknown one: as if cancelled, and left alone.
  if (!co_await isForeign(cancelled->transfer, request.session.device)) co_await cancel(cancelled->transfer);
  co_return responseOutcome(qv::Bytes::fromText("{}"));
}

Async<ServiceOutcome> TransferService::answerAcknowledgement(ServiceRequest request) {
  auto acknowledgement = decoded<contracts::TransferAckDTO>(request);
  if (!acknowledgement) co_return failureOutcome(ServiceFailure::malformedMessage);
  if (!co_await isForeign(acknowledgement->transfer, request.session.device))
    co_await acknowledge(std::move(*acknowledgement));
  co_return ServiceOutcomeCase::accepted{};
}

Async<ServiceOutcome> TransferService::answerUploadAcknowledgements(ServiceRequest request) {
  auto asked = decoded<contracts::UploadAcksRequest>(request);
  if (!asked) co_return failureOutcome(ServiceFailure::malformedMessage);
  if (co_await isForeign(asked->transfer, request.session.device)) co_return notFound(asked->transfer);
  auto acknowledgements = co_await uploadAcknowledgements(asked->transfer);
  if (!acknowledgements) co_return failureOutcome(TransferFailures::serviceFailure(acknowledgements.error()));
  // Each acknowledgement holds the whole count so far, so only the newest unsent one needs keeping:
  // a slow reader bounds the answer at one item instead of a growing queue.
  auto [items, output] = ServiceItemStream::makeStream(concurrency::BufferingPolicy::bufferingNewest(1));
  auto relay = [source = std::move(*acknowledgements), output](CancelToken token) mutable -> Async<void> {
    for (;;) {
      auto next = co_await source.next(token);
      if (!next) break;
      auto item = acknowledgementItem(*next);
      if (!item) continue;
      auto yielded = output.yield(std::move(*item));
      if (std::holds_alternative<concurrency::yield_result::Terminated>(yielded)) break;
    }
    output.finish();
  };
  auto executor = co_await asio::this_coro::executor;
  auto task = concurrency::spawn(executor, std::move(relay));
  output.onTermination([task](concurrency::StreamTermination) { task.cancel(); });
  co_return ServiceOutcomeCase::stream{std::move(items)};
}

std::optional<AccessSubject> TransferService::accessSubject(const ServiceRequest& request) const {
  const PeekedRequest peeked{request.messageType, request.payload.span(), request.isBinary};
  return AccessSubjects::transfer(peeked, accessReferences_);
}

std::optional<AccessSubject> TransferService::accessSubject(const ServiceRequest& request,
                                                            const ServiceOutcome& outcome) const {
  const PeekedRequest peeked{request.messageType, request.payload.span(), request.isBinary};
  PeekedResponse response;
  if (auto* answer = std::get_if<ServiceOutcomeCase::response>(&outcome)) response = answer->payload.span();
  return AccessSubjects::transfer(peeked, response, accessReferences_);
}

}  // namespace qv::agent
