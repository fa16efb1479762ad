// A simulated device's view of one terminal attachment: typing into it and reading its output and state
// until the test sees what it waits for.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "WireProtocol/WireCodec.h"
#include "contracts/TerminalContracts.h"
#include "contracts/TerminalFraming.h"
#include "support/DeviceSimulator.h"

namespace qv::testing {

// What one attachment has shown so far.
struct Screen {
  std::string output;
  std::vector<wire::Frame> events;
  std::optional<contracts::TerminalSessionStateEvent> finalState;
  bool ended = false;
  std::uint64_t lastSequence = 0;
  std::optional<bool> firstTruncatedBefore;
};

// Sends `text` as the attachment's input; false when it could not be sent.
inline bool typeInto(SimulatedDevices& devices, DeviceSimulator& device, const SimulatedStream& stream, std::string_view text) {
  auto frame = wire::WireCodec().binaryFrame(wire::MessageKind::request, stream.requestID(), wire::MessageType::terminalInput,
                                             Bytes::fromText(text));
  if (!frame) return false;
  return devices.await(device.sendFrame(std::move(*frame))).has_value();
}

// Reads items until `until` says the screen is what the test waits for, the stream ends or `limit` passes.
inline void readUntil(SimulatedDevices& devices, SimulatedStream& stream, Screen& screen,
                      const std::function<bool(const Screen&)>& until,
                      std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!until(screen) && !screen.ended && std::chrono::steady_clock::now() < deadline) {
    auto next = devices.await(stream.next(std::chrono::milliseconds(500)));
    if (!next) {
      if (next.error().kind == SimulatorError::Kind::timedOut) continue;
      throw std::runtime_error(next.error().text());
    }
    if (!*next) {
      screen.ended = true;
      break;
    }
    const auto& frame = **next;
    const wire::MessageType type{frame.header.messageType};
    if (type == wire::MessageType::terminalOutput) {
      auto chunk = contracts::TerminalOutputFraming::decode(frame.payload.span());
      if (!chunk) throw std::runtime_error("an output chunk that cannot be read");
      screen.output += std::string(chunk->bytes.asText());
      screen.lastSequence = chunk->sequence;
      if (!screen.firstTruncatedBefore) screen.firstTruncatedBefore = chunk->truncatedBefore;
    } else if (type == wire::MessageType::subscribeTerminalState) {
      auto state = wire::WireCodec().decode<contracts::TerminalSessionStateEvent>(frame.payload);
      if (!state) throw std::runtime_error("a session state that cannot be read");
      screen.finalState = *state;
    } else {
      screen.events.push_back(frame);
    }
  }
}

// As readUntil, until `text` has been shown; throws with the output's tail when it never is.
inline void readUntilText(SimulatedDevices& devices, SimulatedStream& stream, Screen& screen, std::string_view text,
                          std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  readUntil(devices, stream, screen, [text](const Screen& shown) { return shown.output.find(text) != std::string::npos; },
            limit);
  if (screen.output.find(text) == std::string::npos) {
    const std::string tail = screen.output.size() > 2000 ? screen.output.substr(screen.output.size() - 2000) : screen.output;
    throw std::runtime_error("\"" + std::string(text) + "\" never came; the output ended with:\n" + tail);
  }
}

// The addresses that reached the attachment as link requests, in order.
inline std::vector<std::string> linksShown(const Screen& screen) {
  std::vector<std::string> links;
  for (const auto& frame : screen.events) {
    if (wire::MessageType{frame.header.messageType} != wire::MessageType::terminalLinkRequest) continue;
    auto event = wire::WireCodec().decode<contracts::TerminalLinkRequestEvent>(frame.payload);
    if (!event) throw std::runtime_error("a link request that cannot be read");
    links.push_back(event->url);
  }
  return links;
}

// As readUntil, until `address` has reached the attachment as a link request.
inline void readUntilLink(SimulatedDevices& devices, SimulatedStream& stream, Screen& screen, const std::string& address,
                          std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto shown = [&](const Screen& now) { return std::ranges::count(linksShown(now), address) > 0; };
  readUntil(devices, stream, screen, shown, limit);
  if (!shown(screen)) throw std::runtime_error(address + " never came as a link; the output was:\n" + screen.output);
}

}  // namespace qv::testing
