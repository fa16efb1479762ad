// Preview tunnels as a simulated device reaches them over loopback QUIC through the real agent: the
// refusals with their codes, the limit of tunnels per connection, an overrun of the granted window, and a
// tunnel to an echo server carrying bytes both ways around half-closes.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <random>

#include "AgentCore/preview/PreviewDeviceSteps.h"
#include "AgentCore/processes/ProcessServicesUnderTest.h"
#include "contracts/ServiceErrorPayload.h"

namespace qv::agent {
namespace {

using namespace std::chrono_literals;
using wire::MessageType;
using PreviewEndToEnd = testing::ProcessServicesUnderTest;

// A TCP socket of this process on 127.0.0.1, listening or only bound; its port.
struct LocalSocket {
  explicit LocalSocket(bool listens) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (listens) ::listen(fd, 4);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~LocalSocket() { ::close(fd); }
  int fd;
  std::uint16_t port = 0;
};

// The error a refused request was answered with; none when it was not refused by the agent.
std::optional<contracts::ServiceErrorPayload> refusal(const std::expected<wire::Frame, wire::MessageRouterFailure>& answer) {
  if (answer) return std::nullopt;
  const auto* remote = std::get_if<wire::MessageRouterFailureCase::remote>(&answer.error());
  if (!remote) return std::nullopt;
  auto failure = wire::WireCodec().decode<contracts::ServiceErrorPayload>(remote->payload.span());
  return failure ? std::optional(std::move(*failure)) : std::nullopt;
}

TEST_F(PreviewEndToEnd, RefusalsCarryTheirCodes) {
  // This process stands for the agent: its own listening port is never tunnelled to.
  LocalSocket own(true);
  // Bound, never listening: nobody answers on it.
  LocalSocket silent(false);
  const auto open = [](std::int64_t port) {
    return qv::Bytes::fromText(R"({"port":)" + std::to_string(port) + R"(,"window":65536})");
  };
  struct Case {
    std::string name;
    MessageType type;
    qv::Bytes payload;
    bool binary;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"port 0", MessageType::openPreviewTunnel, open(0), false, "INVALID_PORT"},
      {"port 65536", MessageType::openPreviewTunnel, open(65536), false, "INVALID_PORT"},
      {"the agent's own port", MessageType::openPreviewTunnel, open(own.port), false, "PORT_NOT_ALLOWED"},
      {"data sent as JSON", MessageType::previewTunnelData, qv::Bytes::fromText("{}"), false, "MALFORMED_MESSAGE"},
      {"data for no tunnel", MessageType::previewTunnelData, qv::Bytes::fromText("GET /"), true, "PREVIEW_RESET"},
      {"credit for no tunnel", MessageType::previewTunnelWindow, qv::Bytes::fromText(R"({"bytes":10})"), false,
       "PREVIEW_RESET"},
      {"half-close for no tunnel", MessageType::previewTunnelHalfClose, qv::Bytes::fromText("{}"), false,
       "PREVIEW_RESET"},
      {"an unknown preview number", MessageType(0x0A05), qv::Bytes::fromText("{}"), false, "UNSUPPORTED_OPERATION"},
  };
  for (const auto& testCase : cases) {
    const auto failure = refusal(devices.await(device->router()->request(
        testCase.type, testCase.binary ? wire::FrameFlags::binary : wire::FrameFlags(), testCase.payload, 10s)));
    ASSERT_TRUE(failure) << testCase.name;
    EXPECT_EQ(failure->code, testCase.code) << testCase.name;
  }

  // A port nobody listens on opens a stream that ends with its code.
  auto stream = devices.await(device->stream(MessageType::openPreviewTunnel, open(silent.port)));
  ASSERT_TRUE(stream) << stream.error().text();
  auto end = devices.await((*stream)->next());
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().code(), "PORT_NOT_LISTENING");
}

TEST_F(PreviewEndToEnd, ATunnelCarriesBytesBothWaysAroundHalfCloses) {
  // Bytes that shrink travel compressed each way, bytes that do not (an image, an archive) travel as
  // they are; a mix of both switches between the two from frame to frame.
  std::mt19937 random(36);
  std::string repetitive, incompressible;
  for (int index = 0; index < 200000; ++index) {
    repetitive.push_back(static_cast<char>((index * 7 + index / 509) & 0xff));
    incompressible.push_back(static_cast<char>(random()));
  }
  const std::string mixed = incompressible.substr(0, 100000) + repetitive.substr(0, 100000);
  for (const auto& [name, sent] : {std::pair{"repetitive", repetitive}, std::pair{"incompressible", incompressible},
                                   std::pair{"mixed", mixed}}) {
    SCOPED_TRACE(name);
    // Echoes until the device's side ends, then ends its own.
    testing::PythonServer echo(
        "import socket\n"
        "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1)\n"
        "print(s.getsockname()[1], flush=True)\n"
        "c, _ = s.accept()\n"
        "while True:\n"
        "    d = c.recv(65536)\n"
        "    if not d: break\n"
        "    c.sendall(d)\n"
        "c.shutdown(socket.SHUT_WR); c.close()\n");
    ASSERT_NE(echo.port(), 0);
    const auto exchange = testing::exchangeThroughTunnel(devices, *device, echo.port(), sent);
    EXPECT_EQ(exchange.opened, R"({"window":262144})");
    EXPECT_TRUE(exchange.serverHalfClosed);
    EXPECT_TRUE(exchange.received == sent) << "received " << exchange.received.size() << " of " << sent.size();
  }
}

TEST_F(PreviewEndToEnd, AConnectionHoldsAtMost32TunnelsAndAnOverrunEndsItsTunnel) {
  // Takes every connection and reads nothing.
  testing::PythonServer holder(
      "import socket\n"
      "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(64)\n"
      "print(s.getsockname()[1], flush=True)\n"
      "held = []\n"
      "while True:\n"
      "    held.append(s.accept()[0])\n");
  ASSERT_NE(holder.port(), 0);
  const auto open = qv::Bytes::fromText(R"({"port":)" + std::to_string(holder.port()) + R"(,"window":65536})");
  // A tunnel that opened; none when it was refused with TOO_MANY_TUNNELS.
  const auto opened = [&]() -> std::unique_ptr<qv::testing::SimulatedStream> {
    auto tunnel = devices.await(device->stream(MessageType::openPreviewTunnel, open));
    if (!tunnel && tunnel.error().code() == "TOO_MANY_TUNNELS") return nullptr;
    if (!tunnel) throw std::runtime_error(tunnel.error().text());
    auto first = devices.await((*tunnel)->next());
    if (!first && first.error().code() == "TOO_MANY_TUNNELS") return nullptr;
    if (!first || !*first) throw std::runtime_error("the tunnel did not open");
    EXPECT_EQ((*first)->payload.asText(), R"({"window":262144})");
    return std::move(*tunnel);
  };
  std::vector<std::unique_ptr<qv::testing::SimulatedStream>> tunnels;
  for (int index = 0; index < 32; ++index) {
    tunnels.push_back(opened());
    ASSERT_TRUE(tunnels.back()) << "tunnel " << index + 1 << " was refused";
  }
  const auto tooMany =
      refusal(devices.await(device->router()->request(MessageType::openPreviewTunnel, wire::FrameFlags(), open, 10s)));
  ASSERT_TRUE(tooMany);
  EXPECT_EQ(tooMany->code, "TOO_MANY_TUNNELS");
  ASSERT_TRUE(tooMany->details);
  EXPECT_EQ(tooMany->details->limit, 32);

  // A tunnel the device ends frees its place.
  devices.await(tunnels.back()->cancel());
  tunnels.pop_back();
  std::unique_ptr<qv::testing::SimulatedStream> again;
  for (const auto deadline = std::chrono::steady_clock::now() + 20s; !again && std::chrono::steady_clock::now() < deadline;) {
    again = opened();
    if (!again) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(again) << "the ended tunnel's place stayed taken";

  // One frame beyond the window the agent granted ends that tunnel with its code.
  const auto overrun = wire::Frame::make(wire::MessageKind::request, wire::FrameFlags::binary, again->requestID(),
                                         MessageType::previewTunnelData,
                                         qv::Bytes(std::vector<std::uint8_t>(PreviewAgentService::window + 1, 'x')));
  ASSERT_TRUE(devices.await(device->sendFrame(overrun)));
  auto end = devices.await(again->next(30s));
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().code(), "PREVIEW_WINDOW_EXCEEDED");
}

}  // namespace
}  // namespace qv::agent
