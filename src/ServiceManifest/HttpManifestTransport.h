// The manifest envelope fetched with one plain HTTPS GET from the contour's manifest source.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "ServiceManifest/ManifestLoader.h"

namespace qv::platform::http {
class HttpClient;
}

namespace qv::manifest {

// Sends nothing that names the agent, the device or the owner: no cookie, no cache, only the
// product's User-Agent. Anything but a 200 is unreachable; a body announced or received over the
// size limit is tooLarge. Never retries.
class HttpManifestTransport final : public ManifestTransport {
 public:
  static constexpr std::string_view userAgent = "Quorvantel";
  static constexpr std::int64_t standardSizeLimit = 1'000'000;
  static constexpr std::chrono::seconds standardTimeout{10};

  HttpManifestTransport(std::string source, std::int64_t sizeLimit, std::chrono::seconds timeout,
                        std::shared_ptr<concurrency::BlockingIOExecutor> blocking);
  ~HttpManifestTransport() override;

  concurrency::Async<std::expected<Bytes, Failure>> fetch() override;

 private:
  std::string source_;
  std::shared_ptr<platform::http::HttpClient> client_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
};

}  // namespace qv::manifest
