// The manifest envelope over HTTPS.
#include "ServiceManifest/HttpManifestTransport.h"

#include "Concurrency/BlockingIOExecutor.h"
#include "platform/http/HttpClient.h"

namespace qv::manifest {
namespace {

using Failure = ManifestTransport::Failure;

std::expected<platform::http::HttpResponse, platform::http::TransferError> send(
    const platform::http::HttpClient& client, const std::string& source) {
  return client.send({"GET", source, {{"User-Agent", std::string(HttpManifestTransport::userAgent)}}, {}});
}

std::expected<Bytes, Failure> envelopeOf(
    const std::expected<platform::http::HttpResponse, platform::http::TransferError>& response) {
  if (!response) {
    if (response.error().failure == platform::http::TransferFailure::tooLarge)
      return std::unexpected(Failure{"tooLarge: " + std::to_string(response.error().bytes) + " bytes"});
    return std::unexpected(Failure{"unreachable: " + response.error().detail});
  }
  if (response->status != 200)
    return std::unexpected(Failure{"unreachable: status " + std::to_string(response->status)});
  return Bytes(response->body);
}

}  // namespace

HttpManifestTransport::HttpManifestTransport(std::string source, std::int64_t sizeLimit,
                                             std::chrono::seconds timeout,
                                             std::shared_ptr<concurrency::BlockingIOExecutor> blocking)
    : source_(std::move(source)),
      client_(std::make_shared<platform::http::HttpClient>(platform::http::HttpClientOptions{
          timeout, std::chrono::seconds(60), sizeLimit, platform::http::trustAnchorsFromEnvironment()})),
      blocking_(std::move(blocking)) {}

HttpManifestTransport::~HttpManifestTransport() = default;

concurrency::Async<std::expected<Bytes, Failure>> HttpManifestTransport::fetch() {
  auto job = [client = client_, source = source_] { return send(*client, source); };
  const auto response = co_await blocking_->run(std::move(job));
  if (!response) co_return std::unexpected(Failure{"cancelled"});
  co_return envelopeOf(*response);
}

}  // namespace qv::manifest
