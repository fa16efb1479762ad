#include "platform/http/CurlLibrary.h"

#include <mutex>

#include "platform/system/LateLibrary.h"

namespace qv::platform::http::detail {

namespace {

CurlLibrary loadCurl() {
  CurlLibrary found;
  platform::LateLibrary library("libcurl.so.4");
  library.bind(found.global_init, "curl_global_init");
  library.bind(found.easy_init, "curl_easy_init");
  library.bind(found.easy_cleanup, "curl_easy_cleanup");
  library.bind(found.easy_reset, "curl_easy_reset");
  library.bind(found.easy_setopt, "curl_easy_setopt");
  library.bind(found.easy_getinfo, "curl_easy_getinfo");
  library.bind(found.easy_perform, "curl_easy_perform");
  library.bind(found.easy_strerror, "curl_easy_strerror");
  library.bind(found.slist_append, "curl_slist_append");
  library.bind(found.slist_free_all, "curl_slist_free_all");
  library.bind(found.share_init, "curl_share_init");
  library.bind(found.share_setopt, "curl_share_setopt");
  library.bind(found.share_cleanup, "curl_share_cleanup");
  library.bind(found.multi_init, "curl_multi_init");
  library.bind(found.multi_setopt, "curl_multi_setopt");
  library.bind(found.multi_add_handle, "curl_multi_add_handle");
  library.bind(found.multi_remove_handle, "curl_multi_remove_handle");
  library.bind(found.multi_socket_action, "curl_multi_socket_action");
  library.bind(found.multi_info_read, "curl_multi_info_read");
  library.bind(found.multi_cleanup, "curl_multi_cleanup");
  std::string failure = library.failure();
  if (failure.empty() && found.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) failure = "libcurl did not set itself up";
  if (!failure.empty()) {
    // Nothing half-bound is ever called.
    found = CurlLibrary{};
    found.failure = failure;
  }
  return found;
}

}  // namespace

const CurlLibrary& curl() {
  static std::once_flag once;
  static CurlLibrary library;
  std::call_once(once, [] { library = loadCurl(); });
  return library;
}

}  // namespace qv::platform::http::detail
