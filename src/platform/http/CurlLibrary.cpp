#include "platform/http/CurlLibrary.h"

#include "platform/system/LateLibrary.h"

namespace qv::platform::http::detail {

namespace {

CurlLibrary loadCurl() {
  auto found = platform::bindTable<CurlLibrary>(
      "libcurl.so.4", [](platform::LateLibrary& library, CurlLibrary& table) {
        library.bind(table.global_init, "curl_global_init");
        library.bind(table.easy_init, "curl_easy_init");
        library.bind(table.easy_cleanup, "curl_easy_cleanup");
        library.bind(table.easy_reset, "curl_easy_reset");
        library.bind(table.easy_setopt, "curl_easy_setopt");
        library.bind(table.easy_getinfo, "curl_easy_getinfo");
        library.bind(table.easy_perform, "curl_easy_perform");
        library.bind(table.easy_strerror, "curl_easy_strerror");
        library.bind(table.slist_append, "curl_slist_append");
        library.bind(table.slist_free_all, "curl_slist_free_all");
        library.bind(table.share_init, "curl_share_init");
        library.bind(table.share_setopt, "curl_share_setopt");
        library.bind(table.share_cleanup, "curl_share_cleanup");
        library.bind(table.multi_init, "curl_multi_init");
        library.bind(table.multi_setopt, "curl_multi_setopt");
        library.bind(table.multi_add_handle, "curl_multi_add_handle");
        library.bind(table.multi_remove_handle, "curl_multi_remove_handle");
        library.bind(table.multi_socket_action, "curl_multi_socket_action");
        library.bind(table.multi_info_read, "curl_multi_info_read");
        library.bind(table.multi_cleanup, "curl_multi_cleanup");
      });
  if (found.loaded() && found.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    found = CurlLibrary{};
    found.failure = "libcurl did not set itself up";
  }
  return found;
}

}  // namespace

const CurlLibrary& curl() {
  static const CurlLibrary library = loadCurl();
  return library;
}

}  // namespace qv::platform::http::detail
