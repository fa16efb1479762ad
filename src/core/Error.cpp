// Descriptions of errors for logs: type, domain and code only.
#include "core/Error.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace qv {

std::string describe(const ErrorInfo& info) {
  std::string text = info.typeName + " (" + info.domain + ") " + std::to_string(info.code);
  if (info.underlying) text += " \u2190 " + *info.underlying;
  return text;
}

std::string demangledTypeName(const char* mangledName) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangledName, nullptr, nullptr, &status), std::free);
  if (status != 0 || !demangled) return mangledName;
  return demangled.get();
}

}  // namespace qv
