// HTTP answers with lower-cased header names, the transport's download default, and the libcurl transport.
#include "CICDKit/HTTPTransport.h"

#include <asio/this_coro.hpp>

#include "Concurrency/BlockingIOExecutor.h"
#include "core/Text.h"
#include "platform/datafolder/DataFolder.h"
#include "platform/http/AsyncHttpClient.h"
#include "platform/http/HttpClient.h"

namespace qv::cicd {
namespace {

namespace http = platform::http;

CICDTransportFailure failureOf(const http::TransferError& error) {
  switch (error.failure) {
    case http::TransferFailure::notHTTP:
      return {TransportFailureKind::notHTTP, 0};
    case http::TransferFailure::connection:
    case http::TransferFailure::timedOut:
      return {TransportFailureKind::unreachable, 0};
    case http::TransferFailure::cancelled:
      return {TransportFailureKind::cancelled, 0};
    case http::TransferFailure::tooLarge:
      return {TransportFailureKind::tooLarge, error.bytes};
    case http::TransferFailure::refusedScheme:
      return {TransportFailureKind::refusedScheme, 0};
    case http::TransferFailure::fileSystem:
      return {TransportFailureKind::fileSystem, 0};
  }
  return {TransportFailureKind::unreachable, 0};
}

std::optional<http::HttpRequest> platformRequest(const HTTPRequest& request) {
  auto url = request.url.text();
  if (!url) return std::nullopt;
  http::HttpRequest out{request.method, std::move(*url), {}, std::nullopt};
  for (const auto& [name, value] : request.headers) out.headers.emplace_back(name, value);
  if (request.body) out.body = request.body->data;
  return out;
}

std::expected<HTTPResponse, CICDTransportFailure> answerOf(
    std::expected<http::HttpResponse, http::TransferError> result) {
  if (!result) return std::unexpected(failureOf(result.error()));
  std::map<std::string, std::string> headers(std::make_move_iterator(result->headers.begin()),
                                             std::make_move_iterator(result->headers.end()));
  return HTTPResponse(result->status, headers, qv::Bytes(std::move(result->body)));
}

using Outcome = std::expected<HTTPResponse, CICDTransportFailure>;

http::HttpClientOptions clientOptions(std::chrono::seconds idleLimit) {
  return http::HttpClientOptions{idleLimit, std::chrono::seconds(60), std::int64_t{128} << 20,
                                 http::trustAnchorsFromEnvironment()};
}

Outcome downloadBlocking(const http::HttpClient& client, const http::HttpRequest& request,
                         const std::filesystem::path& destination, const DownloadProgressHandler& progress,
                         std::stop_token stop) {
  const http::TransferProgress report = [&progress](std::int64_t received,
                                                    std::optional<std::int64_t> expected) {
    if (progress) progress(domain::CIDownloadProgress{received, expected});
  };
  return answerOf(client.download(request, destination, report, std::move(stop)));
}

}  // namespace

HTTPResponse::HTTPResponse(std::int64_t status, const std::map<std::string, std::string>& headers,
                           qv::Bytes body)
    : status_(status), body_(std::move(body)) {
  for (const auto& [name, value] : headers) headers_.insert_or_assign(qv::text::lower(name), value);
}

std::optional<std::string> HTTPResponse::header(std::string_view name) const {
  const auto found = headers_.find(qv::text::lower(name));
  if (found == headers_.end()) return std::nullopt;
  return found->second;
}

TransportResult HTTPTransport::download(HTTPRequest request, std::filesystem::path destination,
                                        DownloadProgressHandler, concurrency::CancelToken cancel) {
  auto answer = co_await send(std::move(request), std::move(cancel));
  if (!answer) co_return answer;
  const bool success = answer->status() >= 200 && answer->status() <= 299;
  if (success && !platform::writeFileAtomically(destination, answer->body().span()))
    co_return std::unexpected(CICDTransportFailure{TransportFailureKind::fileSystem, 0});
  co_return HTTPResponse(answer->status(), answer->headers(), qv::Bytes{});
}

TransportResult HTTPTransport::download(HTTPRequest request, std::filesystem::path destination) {
  DownloadProgressHandler ignore = [](domain::CIDownloadProgress) {};
  concurrency::CancelToken uncancelled;
  co_return co_await download(std::move(request), std::move(destination), std::move(ignore), uncancelled);
}

CurlTransport::CurlTransport(const concurrency::Executor& executor, std::chrono::seconds idleLimit)
    : client_(std::make_shared<http::HttpClient>(clientOptions(idleLimit))),
      sender_(std::make_shared<http::AsyncHttpClient>(executor, clientOptions(idleLimit))),
      executor_(concurrency::BlockingIOExecutor::make(executor, "quorvantel.cicd-http", 8)) {}

CurlTransport::~CurlTransport() = default;

TransportResult CurlTransport::send(HTTPRequest request, concurrency::CancelToken cancel) {
  auto converted = platformRequest(request);
  if (!converted) co_return std::unexpected(CICDTransportFailure{TransportFailureKind::refusedScheme, 0});
  if (cancel.stop_requested()) co_return std::unexpected(CICDTransportFailure{TransportFailureKind::cancelled, 0});
  auto executor = co_await asio::this_coro::executor;
  auto park = [sender = sender_, converted = std::move(*converted),
               cancel](concurrency::Waiter<Outcome> waiter) mutable {
    sender->send(
        std::move(converted),
        [waiter = std::move(waiter)](std::expected<http::HttpResponse, http::TransferError> result) mutable {
          waiter.resume(answerOf(std::move(result)));
        },
        std::move(cancel));
  };
  co_return co_await concurrency::suspend<Outcome>(executor, std::move(park));
}

TransportResult CurlTransport::download(HTTPRequest request, std::filesystem::path destination,
                                        DownloadProgressHandler progress, concurrency::CancelToken cancel) {
  auto converted = platformRequest(request);
  if (!converted) co_return std::unexpected(CICDTransportFailure{TransportFailureKind::refusedScheme, 0});
  auto job = [client = client_, converted = std::move(*converted), destination = std::move(destination),
              progress = std::move(progress),
              stop = cancel]() { return downloadBlocking(*client, converted, destination, progress, stop); };
  auto outcome = co_await executor_->run(std::move(job), std::move(cancel));
  if (!outcome) co_return std::unexpected(CICDTransportFailure{TransportFailureKind::cancelled, 0});
  co_return std::move(*outcome);
}

}  // namespace qv::cicd
