// HTTPS requests whose whole answer is held in memory, driven by an io_context's reactor: no thread waits
// for a transfer, and answers come back on the client's strand without a hop through another thread.
#pragma once

#include <asio/any_io_executor.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <stop_token>

#include "platform/http/HttpClient.h"

namespace qv::platform::http {

class AsyncHttpClient {
 public:
  using Done = std::move_only_function<void(std::expected<HttpResponse, TransferError>)>;

  AsyncHttpClient(const asio::any_io_executor& executor, HttpClientOptions options = {});
  // Transfers still running end as cancelled; their `done` runs on the strand. When the context shuts down
  // first, they are let go as its own pending handlers are: `done` is destroyed and never called.
  ~AsyncHttpClient();
  AsyncHttpClient(const AsyncHttpClient&) = delete;
  AsyncHttpClient& operator=(const AsyncHttpClient&) = delete;

  // As HttpClient::send, from any thread; `done` runs on the client's strand once the transfer ends. A
  // stop request ends the transfer as cancelled within a second. Connections are kept for later sends.
  void send(HttpRequest request, Done done, std::stop_token stop = {});

  // The transfers' machinery, shared with the handlers that drive it.
  struct Driver;

 private:
  std::shared_ptr<Driver> driver_;
};

}  // namespace qv::platform::http
