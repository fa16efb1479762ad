#include "platform/system/LateLibrary.h"

#include <dlfcn.h>

namespace qv::platform {

LateLibrary::LateLibrary(const char* name) : name_(name) {
  handle_ = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = ::dlerror();
    failure_ = reason != nullptr ? std::string(reason) : name_ + " does not load";
  }
}

void* LateLibrary::find(const char* symbol) {
  if (handle_ == nullptr) return nullptr;
  void* found = ::dlsym(handle_, symbol);
  if (found == nullptr && failure_.empty()) failure_ = name_ + " has no " + symbol;
  return found;
}

}  // namespace qv::platform
