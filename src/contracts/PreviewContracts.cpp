// Preview listeners between the wire and the domain, and the preview wire errors.
#include "contracts/PreviewContracts.h"

#include <cstdlib>

#include "core/Coder.h"

namespace qv::contracts {

QV_CONTRACT_ANY_PAYLOAD_CODING(PreviewHalfCloseDTO)

ServiceErrorPayload previewErrorPayload(std::string_view code) {
  for (const auto& row : PreviewErrorCode::table)
    if (row.code == code) return wireErrorPayload(PreviewErrorCode::domain, row);
  // Only the table's codes are ever sent.
  std::abort();
}

ServiceErrorPayload tooManyTunnelsPayload(std::int64_t limit) {
  auto payload = previewErrorPayload(PreviewErrorCode::tooManyTunnels);
  payload.details = ServiceErrorDetails::forLimit(limit);
  return payload;
}

PreviewListenerDTO toDTO(const domain::PreviewListener& listener) {
  std::optional<std::int32_t> pid;
  if (listener.pid) pid = listener.pid->rawValue;
  return {listener.port.rawValue(), std::string(qv::rawValue(listener.scope)), listener.processName, pid,
          listener.speaksHTTP};
}

std::optional<domain::PreviewListener> toDomain(const PreviewListenerDTO& listener) {
  const auto port = domain::LoopbackPort::make(listener.port);
  const auto scope = qv::fromRaw<domain::ListeningScope>(listener.scope);
  if (!port || !scope) return std::nullopt;
  std::optional<domain::ProcessID> pid;
  if (listener.pid) pid = domain::ProcessID{*listener.pid};
  return domain::PreviewListener{*port, *scope, listener.processName, pid, listener.speaksHTTP};
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, PreviewListenerDTO, PreviewListenersDTO, OpenPreviewTunnelRequest, PreviewTunnelOpenedDTO,
    PreviewCreditDTO)
