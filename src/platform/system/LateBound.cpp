#include "platform/system/LateBound.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

[[noreturn]] void cannotGoOn(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::fflush(stderr);
  std::abort();
}

const char* sonameAt(const qv::platform::LateBoundGroup& group, std::uint32_t library) {
  const char* name = group.sonames;
  for (std::uint32_t at = 0; at < library && *name != '\0'; ++at) name += std::char_traits<char>::length(name) + 1;
  return name;
}

}  // namespace

extern "C" void* qv_late_bound_resolve(const qv::platform::LateBoundGroup* group, std::uint32_t index) {
  // Opening a library runs its constructors, which may call back into a function of the group: the
  // lock is recursive. Never destroyed: the first call of a function may come from a destructor at exit.
  static auto* const mutex = new std::recursive_mutex;
  std::lock_guard lock(*mutex);
  if (index >= group->count) cannotGoOn("a late-bound function has no entry " + std::to_string(index));
  if (void* known = __atomic_load_n(&group->slots[index], __ATOMIC_ACQUIRE)) return known;

  const std::uint32_t library = group->libraries[index];
  const char* soname = sonameAt(*group, library);
  void*& handle = group->handles[library];
  if (handle == nullptr) {
    handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* reason = ::dlerror();
      cannotGoOn(std::string(soname) + " cannot be loaded: " + (reason != nullptr ? reason : "no reason given"));
    }
  }
  const char* name = group->names + group->offsets[index];
  void* function = ::dlsym(handle, name);
  if (function == nullptr) cannotGoOn(std::string(soname) + " has no function " + name);
  __atomic_store_n(&group->slots[index], function, __ATOMIC_RELEASE);
  return function;
}
