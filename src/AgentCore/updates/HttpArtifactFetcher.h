// Fetches an update artifact over HTTPS straight to a file in a folder of its own, within a size limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "AgentCore/updates/AgentUpdates.h"

namespace qv::platform::http {
class HttpClient;
}

namespace qv::agent {

class HttpArtifactFetcher final : public ArtifactFetching {
 public:
  static constexpr std::int64_t standardSizeLimit = std::int64_t{512} << 20;
  static constexpr int maximumRedirects = 5;

  // Each download gets its folder "update-<UUID>" inside `temporaryRoot`, a private folder.
  HttpArtifactFetcher(std::filesystem::path temporaryRoot, std::int64_t sizeLimit,
                      std::shared_ptr<concurrency::BlockingIOExecutor> blocking);
  ~HttpArtifactFetcher() override;

  // https only, redirects included; a status outside 2xx is downloadFailed "HTTP <status>"; more bytes
  // than the limit, announced or received, are tooLarge. A failure leaves no folder behind.
  concurrency::Async<std::expected<std::filesystem::path, UpdateFailure>> fetch(domain::Url url) override;

 private:
  std::filesystem::path temporaryRoot_;
  std::int64_t sizeLimit_;
  std::shared_ptr<platform::http::HttpClient> client_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
};

}  // namespace qv::agent
