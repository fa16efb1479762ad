// The order of git writes: writes to one repository run one at a time, and each device's completed
// operation tokens are remembered per message type and repository, so a repeat is answered instead of
// run again while the same token from another device, request or repository is a new operation.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "Concurrency/Async.h"
#include "WireProtocol/MessageType.h"
#include "domain/Identifiers.h"

namespace qv::agent {

class GitWriteGate : public std::enable_shared_from_this<GitWriteGate> {
 public:
  // Completed tokens kept per device; the oldest beyond this are forgotten.
  static constexpr std::size_t tokensPerDevice = 256;

  struct TokenKey {
    domain::DeviceID device;
    wire::MessageType type;
    // The repository's top folder.
    std::string repository;
    std::string token;
  };

  // Holds a repository's turn; the next waiting write runs once it is let go.
  class Turn {
   public:
    Turn() = default;
    Turn(std::shared_ptr<GitWriteGate> gate, std::string repository);
    Turn(Turn&& other) noexcept = default;
    Turn& operator=(Turn&& other) noexcept;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn();

   private:
    void release();
    std::shared_ptr<GitWriteGate> gate_;
    std::string repository_;
  };

  static std::shared_ptr<GitWriteGate> make();

  // Waits until no other write to the repository runs.
  concurrency::Async<Turn> enter(std::string repository);

  // False for the empty token, which is never remembered.
  bool isCompleted(const TokenKey& key) const;
  // Recording a token again makes it the device's newest.
  void remember(const TokenKey& key);

 private:
  void leave(const std::string& repository);

  // Each token with the order it was recorded in.
  using DeviceTokens = std::map<std::tuple<std::uint16_t, std::string, std::string>, std::uint64_t>;

  mutable std::mutex mutex_;
  // Repositories with a running write, and the writes waiting for it in arrival order.
  std::map<std::string, std::deque<concurrency::Waiter<void>>> busy_;
  std::map<std::string, DeviceTokens> completed_;
  std::uint64_t recorded_ = 0;
};

}  // namespace qv::agent
