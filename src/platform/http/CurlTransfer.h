// What the blocking and the reactor-driven clients share of one libcurl transfer: the handle types, the
// state its callbacks fill, the options every transfer gets and the reading of its end. Private to this
// folder: it brings in libcurl's header. A handle exists only once libcurl is loaded (see curl()).
#pragma once


#include <chrono>
#include <cstdio>
#include <expected>
#include <memory>
#include <stop_token>

#include "platform/http/CurlLibrary.h"
#include "platform/http/HttpClient.h"

namespace qv::platform::http::detail {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl().easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
  void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// Where one transfer's callbacks put what they see.
struct Transfer {
  HttpResponse response;
  std::int64_t bodyLimit = -1;
  std::FILE* file = nullptr;
  bool tooLarge = false;
  std::int64_t tooLargeBytes = 0;
  bool fileFailed = false;
  int fileErrno = 0;
  const TransferProgress* progress = nullptr;
  std::stop_token stop;
  bool stopped = false;
  // No byte moving in either direction for this long ends the transfer.
  std::chrono::steady_clock::duration idleLimit{};
  std::chrono::steady_clock::time_point lastMoved = std::chrono::steady_clock::now();
  curl_off_t lastCount = -1;
  bool idle = false;
  std::chrono::steady_clock::time_point nextReport{};
  std::int64_t lastReported = -1;
};

// Every option of one transfer, on a new or reset handle; `share` may be null. `headers` must outlive the
// transfer.
void configure(CURL* handle, const HttpRequest& request, Transfer& transfer, const HttpClientOptions& options,
               CURLSH* share, HeaderList& headers, bool isSend);
// The answer, or why there is none, once the transfer has ended with `code`.
std::expected<HttpResponse, TransferError> outcome(CURLcode code, long status, Transfer& transfer,
                                                   const HttpRequest& request);

}  // namespace qv::platform::http::detail
