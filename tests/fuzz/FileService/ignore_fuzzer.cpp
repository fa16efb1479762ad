// Feeds arbitrary text to the ignore-file parser and the archive path normaliser: nothing may crash,
// and a normalised path never holds an empty, "." or ".." component.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "FileService/ArchiveReader.h"
#include "FileService/IgnoreRules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const qv::files::IgnoreRules rules(text);
  for (const auto& rule : rules.rules())
    if (rule.segments.empty()) std::abort();
  (void)rules.verdict({"src", "build", "a.txt"}, false);
  (void)rules.verdict({".git"}, true);
  if (auto components = qv::files::ArchiveReader::components(text)) {
    for (const auto& component : *components)
      if (component.empty() || component == "." || component == ".." || component.find('/') != std::string::npos)
        std::abort();
  }
  (void)qv::files::ArchiveReader::linkStaysInside({"a", "b"}, text);
  return 0;
}
