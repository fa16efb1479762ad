// libcurl, loaded when the first transfer is made rather than when the program starts: it and the
// libraries beneath it (TLS, Kerberos, LDAP, SSH and more) take several milliseconds to load and set up,
// which every start would pay, and most starts make no HTTP request for a while. Private to this folder.
#pragma once

#include <curl/curl.h>

#include <string>

namespace qv::platform::http::detail {

// The functions of libcurl the clients call. Set up once (its global initialisation included) on the
// first call of `curl()`; where libcurl cannot be loaded every pointer is null and `failure` says why.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_share_init) share_init = nullptr;
  decltype(&::curl_share_setopt) share_setopt = nullptr;
  decltype(&::curl_share_cleanup) share_cleanup = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_setopt) multi_setopt = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_socket_action) multi_socket_action = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  std::string failure;

  bool loaded() const { return failure.empty(); }
};

const CurlLibrary& curl();

}  // namespace qv::platform::http::detail
