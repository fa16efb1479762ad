// What a simulated device does to preview a development server: read a managed process's log until a
// pattern shows, and exchange bytes with a local port through a tunnel, granting a small window and
// crediting as it reads, as a phone would.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "contracts/ProcessServicePort.h"
#include "support/DeviceSimulator.h"

extern char** environ;

namespace qv::agent::testing {

// A Python server in a process of its own (the agent never tunnels to its own ports) that prints its
// port on its first line; what it prints later is read once it is stopped.
class PythonServer {
 public:
  explicit PythonServer(std::string script) {
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    std::vector<std::string> words{"python3", "-c", std::move(script)};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    output_ = output[0];
    const auto line = readLine();
    if (!line.empty()) port_ = static_cast<std::uint16_t>(std::stoi(line));
  }
  ~PythonServer() {
    stop();
    if (output_ >= 0) ::close(output_);
  }
  PythonServer(const PythonServer&) = delete;
  PythonServer& operator=(const PythonServer&) = delete;

  // 0 when it did not start.
  std::uint16_t port() const { return port_; }
  // Ends it; the lines it printed after its port.
  std::vector<std::string> stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    std::vector<std::string> lines;
    for (auto line = readLine(); !line.empty(); line = readLine()) lines.push_back(line);
    return lines;
  }

 private:
  std::string readLine() {
    std::string line;
    char byte = 0;
    while (output_ >= 0 && ::read(output_, &byte, 1) == 1 && byte != '\n') line.push_back(byte);
    return line;
  }
  pid_t pid_ = -1;
  int output_ = -1;
  std::uint16_t port_ = 0;
};

// The log text up to the first match of `pattern`; the match's first group in `group`.
inline std::string logTextUntil(qv::testing::SimulatedDevices& devices, qv::testing::DeviceSimulator& device,
                                const std::string& process, const std::regex& pattern, std::string& group) {
  auto logs = devices.await(device.stream(wire::MessageType::readProcessLogs,
                                          qv::Bytes::fromText(R"({"process":")" + process + R"("})")));
  if (!logs) throw std::runtime_error(logs.error().text());
  std::string said;
  std::smatch found;
  while (!std::regex_search(said, found, pattern)) {
    auto frame = devices.await((*logs)->next(std::chrono::seconds(30)));
    if (!frame || !*frame) throw std::runtime_error("the log ended before the pattern showed: " + said);
    auto chunk = contracts::ManagedLogFraming::decode((*frame)->payload.span());
    if (!chunk) throw std::runtime_error("an undecodable log frame");
    said += chunk->bytes.asText();
  }
  group = found.size() > 1 ? found[1].str() : std::string();
  return said;
}

struct TunnelExchange {
  // Bytes the server sent, in order.
  std::string received;
  bool serverHalfClosed = false;
  // The window the agent granted the device.
  std::string opened;
};

// Opens a tunnel to `port`, sends `sent` (at most the agent's window) in pieces of 64 KiB and half-closes, then reads until the
// tunnel ends, crediting each piece read.
inline TunnelExchange exchangeThroughTunnel(qv::testing::SimulatedDevices& devices, qv::testing::DeviceSimulator& device,
                                            std::int64_t port, const std::string& sent) {
  using wire::MessageType;
  TunnelExchange exchange;
  auto tunnel = devices.await(device.stream(
      MessageType::openPreviewTunnel, qv::Bytes::fromText(R"({"port":)" + std::to_string(port) + R"(,"window":65536})")));
  if (!tunnel) throw std::runtime_error(tunnel.error().text());
  const auto id = (*tunnel)->requestID();
  auto opened = devices.await((*tunnel)->next());
  if (!opened || !*opened) throw std::runtime_error("the tunnel did not open");
  exchange.opened = (*opened)->payload.asText();
  auto send = [&](MessageType type, qv::Bytes payload, bool binary) {
    auto flags = binary ? wire::FrameFlags::binary : wire::FrameFlags();
    if (!devices.await(device.sendFrame(wire::Frame::make(wire::MessageKind::request, flags, id, type, std::move(payload)))))
      throw std::runtime_error("a tunnel frame was not sent");
  };
  for (std::size_t offset = 0; offset < sent.size(); offset += 65536)
    send(MessageType::previewTunnelData, qv::Bytes::fromText(sent.substr(offset, 65536)), true);
  send(MessageType::previewTunnelHalfClose, qv::Bytes::fromText("{}"), false);
  for (;;) {
    auto frame = devices.await((*tunnel)->next(std::chrono::seconds(30)));
    // The window credited for the last bytes can reach the agent after the tunnel ended, and its answer,
    // "PREVIEW_RESET", can come before the end of the stream: once the server has closed its side that
    // answer is the end.
    if (!frame && exchange.serverHalfClosed && frame.error().text().find("PREVIEW_RESET") != std::string::npos) break;
    if (!frame) throw std::runtime_error(frame.error().text());
    if (!*frame) break;
    const auto type = MessageType((*frame)->header.messageType);
    if (type == MessageType::previewTunnelData) {
      exchange.received += (*frame)->payload.asText();
      send(MessageType::previewTunnelWindow,
           qv::Bytes::fromText(R"({"bytes":)" + std::to_string((*frame)->payload.size()) + "}"), false);
    }
    if (type == MessageType::previewTunnelHalfClose) exchange.serverHalfClosed = true;
  }
  return exchange;
}

}  // namespace qv::agent::testing
