// The decode-run-encode step every request service takes: a payload decoded as its request, the
// operation run, and its answer encoded as the response or its failure mapped to the wire.
#pragma once

#include "AgentCore/ServiceRequest.h"
#include "Concurrency/Async.h"
#include "WireProtocol/WireCodec.h"

namespace qv::agent {

// `answer` as the response, or an internal error when it cannot be encoded.
template <class Answer>
ServiceOutcome encodedOutcome(const Answer& answer) {
  auto payload = wire::WireCodec().encode(answer);
  if (!payload) return failureOutcome(ServiceFailure::internalError);
  return responseOutcome(std::move(*payload));
}

// Decodes the payload as Request ("MALFORMED_MESSAGE" when it is not one), awaits `call` with it and
// encodes what it answers; a failure reaches the device as `mapFailure` says.
template <class Request, class Call, class MapFailure>
concurrency::Async<ServiceOutcome> framedRequest(const ServiceRequest& request, Call call, MapFailure mapFailure) {
  auto decoded = wire::WireCodec().decode<Request>(request.payload.span());
  if (!decoded) co_return failureOutcome(ServiceFailure::malformedMessage);
  auto answer = co_await call(std::move(*decoded));
  if (!answer) co_return failureOutcome(mapFailure(answer.error()));
  co_return encodedOutcome(*answer);
}

}  // namespace qv::agent
