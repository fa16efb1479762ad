// Feeds arbitrary text to the path normaliser: it must never crash, and what it accepts must stay
// inside the root.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/Text.h"
#include "domain/WorkspacePath.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void checkComponents(const std::vector<std::string>& components) {
  for (const auto& component : components) {
    check(!component.empty());
    check(component != "." && component != "..");
    check(component.find('/') == std::string::npos);
    check(component.find('\0') == std::string::npos);
    check(qv::text::isValidUtf8(component));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto result = qv::domain::PathNormalizer::normalize(text);
  if (!result) return 0;
  checkComponents(*result);
  // Accepted components are a fixed point: normalising them again changes nothing.
  const auto again = qv::domain::PathNormalizer::normalizeComponents(*result);
  check(again.has_value() && *again == *result);
  return 0;
}
