// Feeds arbitrary bytes to the parsers of what git prints around exchanges and conflicts: progress
// lines, push porcelain, remote tag listings and the unmerged stages of `ls-files -u`. They never
// crash, and what they keep has the shape those lines promise.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "git/ConflictResolver.h"
#include "git/SyncRunner.h"
#include "git/TagReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = std::min(text.find_first_of("\r\n", start), text.size());
    if (auto progress = qv::git::SyncRunner::parseProgress(text.substr(start, end - start)))
      if (progress->completed.has_value() != progress->total.has_value()) std::abort();
    start = end + 1;
  }
  for (const auto& reference : qv::git::SyncRunner::updatedReferences(text))
    if (reference.empty() || reference.find('\t') != std::string::npos) std::abort();
  for (const auto& tag : qv::git::TagReader::parseRemoteTags(text))
    if (tag.objectID.empty()) std::abort();
  for (const auto& [stage, object] : qv::git::ConflictResolver::parseStages(std::span(data, size)))
    if (object.empty()) std::abort();
  (void)qv::git::SyncRunner::rejectionCode(text);
  (void)qv::git::SyncRunner::isRefusedTransport(text);
  return 0;
}
