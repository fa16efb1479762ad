#include "platform/http/CurlLibrary.h"

#include <dlfcn.h>

#include <mutex>

namespace qv::platform::http::detail {

namespace {

// The name the program would have been linked against: the library path decides which file it is, as
// it would have at the program's start.
constexpr const char* libraryName = "libcurl.so.4";

template <class Function>
bool bindFunction(void* library, Function& function, const char* name, std::string& failure) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  if (function == nullptr && failure.empty()) failure = std::string(libraryName) + " has no " + name;
  return function != nullptr;
}

CurlLibrary loadCurl() {
  CurlLibrary found;
  // Kept loaded for the life of the process: handles may outlive any one client.
  void* library = ::dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = ::dlerror();
    found.failure = reason != nullptr ? std::string(reason) : std::string(libraryName) + " does not load";
    return found;
  }
  std::string failure;
  bindFunction(library, found.global_init, "curl_global_init", failure);
  bindFunction(library, found.easy_init, "curl_easy_init", failure);
  bindFunction(library, found.easy_cleanup, "curl_easy_cleanup", failure);
  bindFunction(library, found.easy_reset, "curl_easy_reset", failure);
  bindFunction(library, found.easy_setopt, "curl_easy_setopt", failure);
  bindFunction(library, found.easy_getinfo, "curl_easy_getinfo", failure);
  bindFunction(library, found.easy_perform, "curl_easy_perform", failure);
  bindFunction(library, found.easy_strerror, "curl_easy_strerror", failure);
  bindFunction(library, found.slist_append, "curl_slist_append", failure);
  bindFunction(library, found.slist_free_all, "curl_slist_free_all", failure);
  bindFunction(library, found.share_init, "curl_share_init", failure);
  bindFunction(library, found.share_setopt, "curl_share_setopt", failure);
  bindFunction(library, found.share_cleanup, "curl_share_cleanup", failure);
  bindFunction(library, found.multi_init, "curl_multi_init", failure);
  bindFunction(library, found.multi_setopt, "curl_multi_setopt", failure);
  bindFunction(library, found.multi_add_handle, "curl_multi_add_handle", failure);
  bindFunction(library, found.multi_remove_handle, "curl_multi_remove_handle", failure);
  bindFunction(library, found.multi_socket_action, "curl_multi_socket_action", failure);
  bindFunction(library, found.multi_info_read, "curl_multi_info_read", failure);
  bindFunction(library, found.multi_cleanup, "curl_multi_cleanup", failure);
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
