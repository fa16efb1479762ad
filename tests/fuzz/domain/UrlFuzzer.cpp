// Feeds arbitrary text to the URL splitter and the loopback-link rules over it: nothing may crash, and
// an accepted URL must come back byte for byte when nothing was changed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "domain/PreviewListener.h"
#include "domain/Url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto url = qv::domain::Url::parse(text);
  if (!url) return 0;
  if (url->text() != text) std::abort();
  (void)url->path();
  (void)url->queryItems();
  (void)qv::domain::LoopbackLink::classify(*url);
  (void)qv::domain::PreviewAddress::displayText(*url);
  if (auto port = qv::domain::LoopbackLink::loopbackPort(*url)) {
    if (!qv::domain::PreviewAddress::rewrite(*url)) std::abort();
    (void)qv::domain::LoopbackLink::retarget(*url, *port);
  }
  return 0;
}
