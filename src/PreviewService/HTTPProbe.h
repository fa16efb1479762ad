// Marks each listening port with whether an HTTP server answers there, remembered per process and port.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Concurrency/Actor.h"
#include "PreviewService/LoopbackConnection.h"
#include "domain/PreviewListener.h"

namespace qv::preview {

class ListenerProbing {
 public:
  virtual ~ListenerProbing() = default;
  // The same listeners in the same order with `speaksHTTP` filled in; never fails.
  virtual concurrency::Async<std::vector<domain::PreviewListener>> probe(
      std::vector<domain::PreviewListener> listeners) = 0;
};

// Ports not seen before are probed together: "HEAD / HTTP/1.0" and an answer that begins with "HTTP/"
// within the time-out. A process and port keep their mark until a listing lacks them, so a server that
// was slow at its first probe stays unmarked until it restarts.
class HTTPProbe final : public ListenerProbing,
                        public concurrency::Actor,
                        public std::enable_shared_from_this<HTTPProbe> {
 public:
  static constexpr auto standardTimeout = std::chrono::milliseconds(300);

  static std::shared_ptr<HTTPProbe> make(const concurrency::Executor& executor,
                                         std::shared_ptr<LoopbackConnecting> connector,
                                         std::chrono::steady_clock::duration timeout = standardTimeout);
  HTTPProbe(concurrency::Badge<HTTPProbe>, const concurrency::Executor& executor,
            std::shared_ptr<LoopbackConnecting> connector, std::chrono::steady_clock::duration timeout);

  concurrency::Async<std::vector<domain::PreviewListener>> probe(
      std::vector<domain::PreviewListener> listeners) override;

 private:
  struct Key {
    std::optional<std::int32_t> pid;
    std::uint16_t port = 0;
    friend auto operator<=>(const Key&, const Key&) = default;
  };

  concurrency::Async<std::vector<domain::PreviewListener>> probeOnStrand(
      std::vector<domain::PreviewListener> listeners);
  // Every key's answer; the checks run at once.
  concurrency::Async<std::map<Key, bool>> checkAll(std::vector<Key> keys);

  std::shared_ptr<LoopbackConnecting> connector_;
  std::chrono::steady_clock::duration timeout_;
  std::map<Key, bool> remembered_;
};

// One check: true when the answer's first five bytes are "HTTP/" before `timeout` has passed; a refused
// connection, a failure, another answer or silence are false. The connection is always closed.
concurrency::Async<bool> speaksHTTP(std::shared_ptr<LoopbackConnecting> connector, domain::LoopbackPort port,
                                    std::chrono::steady_clock::duration timeout);

}  // namespace qv::preview
