// The local-preview payloads: listening ports, tunnel openings, credits and half-closes, the preview
// error codes, and the device-side preview interfaces.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Concurrency/Async.h"
#include "contracts/ContractCoding.h"
#include "contracts/ServiceErrorPayload.h"
#include "core/Bytes.h"
#include "core/CoderFwd.h"
#include "core/Record.h"
#include "core/Variant.h"
#include "domain/PreviewListener.h"

namespace qv::contracts {

// The wire codes of the preview area; none is retryable.
struct PreviewErrorCode {
  PreviewErrorCode() = delete;

  static constexpr std::string_view domain = "preview";
  static constexpr std::string_view invalidPort = "INVALID_PORT";
  static constexpr std::string_view portNotListening = "PORT_NOT_LISTENING";
  static constexpr std::string_view portNotAllowed = "PORT_NOT_ALLOWED";
  static constexpr std::string_view tooManyTunnels = "TOO_MANY_TUNNELS";
  static constexpr std::string_view previewWindowExceeded = "PREVIEW_WINDOW_EXCEEDED";
  static constexpr std::string_view previewReset = "PREVIEW_RESET";
  static constexpr std::string_view unavailable = "UNAVAILABLE";

  static constexpr std::array<WireErrorRow, 7> table{{
      {invalidPort},
      {portNotListening},
      {portNotAllowed},
      {tooManyTunnels},
      {previewWindowExceeded},
      {previewReset},
      {unavailable},
  }};
};

// The preview wire error of one code of the table; only TOO_MANY_TUNNELS carries details, the limit.
ServiceErrorPayload previewErrorPayload(std::string_view code);
ServiceErrorPayload tooManyTunnelsPayload(std::int64_t limit);

// The device side's view of a preview failure; it has no wire form and the agent never makes one.
namespace PreviewErrorCase {
QV_UNIT_CASE(invalidPort)
struct portNotListening {
  std::optional<domain::LoopbackPort> port;
  friend bool operator==(const portNotListening&, const portNotListening&) = default;
};
struct portNotAllowed {
  std::optional<domain::LoopbackPort> port;
  friend bool operator==(const portNotAllowed&, const portNotAllowed&) = default;
};
struct tooManyTunnels {
  std::optional<std::int64_t> limit;
  friend bool operator==(const tooManyTunnels&, const tooManyTunnels&) = default;
};
QV_UNIT_CASE(windowExceeded)
QV_UNIT_CASE(reset)
QV_UNIT_CASE(disabledOnMac)
QV_UNIT_CASE(notPermitted)
QV_UNIT_CASE(unavailable)
QV_UNIT_CASE(incompatible)
struct other {
  std::string code;
  friend bool operator==(const other&, const other&) = default;
};
}  // namespace PreviewErrorCase

using PreviewError =
    std::variant<PreviewErrorCase::invalidPort, PreviewErrorCase::portNotListening, PreviewErrorCase::portNotAllowed,
                 PreviewErrorCase::tooManyTunnels, PreviewErrorCase::windowExceeded, PreviewErrorCase::reset,
                 PreviewErrorCase::disabledOnMac, PreviewErrorCase::notPermitted, PreviewErrorCase::unavailable,
                 PreviewErrorCase::incompatible, PreviewErrorCase::other>;

// One server listening on this computer.
struct PreviewListenerDTO {
  std::int64_t port = 0;
  // "loopback" or "anyAddress"; any other text still reads, and gives no domain listener.
  std::string scope;
  std::optional<std::string> processName;
  std::optional<std::int32_t> pid;
  // Absent when the server was not probed.
  std::optional<bool> speaksHTTP;

  friend bool operator==(const PreviewListenerDTO&, const PreviewListenerDTO&) = default;
};
QV_RECORD(PreviewListenerDTO, port, scope, processName, pid, speaksHTTP)

// In the order listener discovery gives them.
struct PreviewListenersDTO {
  std::vector<PreviewListenerDTO> listeners;
  friend bool operator==(const PreviewListenersDTO&, const PreviewListenersDTO&) = default;
};
QV_RECORD(PreviewListenersDTO, listeners)

struct OpenPreviewTunnelRequest {
  // Checked by the service: outside 1...65535 is INVALID_PORT.
  std::int64_t port = 0;
  // What the device is ready to receive before it grants more: the agent's first send budget.
  std::int64_t window = 0;
  friend bool operator==(const OpenPreviewTunnelRequest&, const OpenPreviewTunnelRequest&) = default;
};
QV_RECORD(OpenPreviewTunnelRequest, port, window)

// What the device may send into the tunnel before the agent grants more (the agent sends
// domain::PreviewFlow::window).
struct PreviewTunnelOpenedDTO {
  std::int64_t window = 0;
  friend bool operator==(const PreviewTunnelOpenedDTO&, const PreviewTunnelOpenedDTO&) = default;
};
QV_RECORD(PreviewTunnelOpenedDTO, window)

// Further bytes the receiver may send; it travels both ways.
struct PreviewCreditDTO {
  std::int64_t bytes = 0;
  friend bool operator==(const PreviewCreditDTO&, const PreviewCreditDTO&) = default;
};
QV_RECORD(PreviewCreditDTO, bytes)

// The sender ended its direction of the tunnel. Written as {}; any payload reads as it.
struct PreviewHalfCloseDTO {
  friend bool operator==(const PreviewHalfCloseDTO&, const PreviewHalfCloseDTO&) = default;
};
QV_CONTRACT_ANY_PAYLOAD(PreviewHalfCloseDTO)

PreviewListenerDTO toDTO(const domain::PreviewListener& listener);
// None for a port outside 1...65535 or a scope that is not exactly "loopback" or "anyAddress".
std::optional<domain::PreviewListener> toDomain(const PreviewListenerDTO& listener);

// The device side of previews; nothing in the agent implements or calls these.
class PreviewTunnel {
 public:
  template <class T>
  using Result = concurrency::Async<std::expected<T, PreviewError>>;

  virtual ~PreviewTunnel() = default;

  virtual domain::LoopbackPort port() const = 0;
  virtual Result<void> send(qv::Bytes bytes) = 0;
  // Empty bytes when the agent half-closed its direction.
  virtual Result<qv::Bytes> receive() = 0;
  virtual Result<void> close() = 0;
};

class LocalPreviewPort {
 public:
  template <class T>
  using Result = concurrency::Async<std::expected<T, PreviewError>>;

  virtual ~LocalPreviewPort() = default;

  virtual Result<std::vector<domain::PreviewListener>> listeners() = 0;
  virtual Result<std::shared_ptr<PreviewTunnel>> openTunnel(domain::LoopbackPort port) = 0;
};

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, PreviewListenerDTO, PreviewListenersDTO, OpenPreviewTunnelRequest,
    PreviewTunnelOpenedDTO, PreviewCreditDTO)
