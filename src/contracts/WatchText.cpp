// Grapheme-counted cuts over the text helpers of core.
#include "contracts/WatchText.h"

#include "core/Text.h"

namespace qv::contracts::watchtext {
namespace {

std::size_t count(std::int64_t limit) { return limit < 0 ? 0 : static_cast<std::size_t>(limit); }

}  // namespace

std::int64_t length(std::string_view text) { return static_cast<std::int64_t>(qv::text::graphemeCount(text)); }

std::string prefix(std::string_view text, std::int64_t limit) { return qv::text::graphemePrefix(text, count(limit)); }

std::string prefixWithMark(std::string_view text, std::int64_t limit) {
  if (length(text) <= limit) return std::string(text);
  if (limit <= 0) return {};
  return prefix(text, limit - 1) + std::string(mark);
}

std::string suffix(std::string_view text, std::int64_t wanted) {
  // The head is measured in bytes of the same text, so ill-formed bytes (which the cluster walk reads
  // as U+FFFD) are replaced first.
  const std::string clean = qv::text::sanitizeUtf8(text);
  const auto total = length(clean);
  if (wanted >= total) return clean;
  if (wanted <= 0) return {};
  const auto head = qv::text::graphemePrefix(clean, count(total - wanted));
  return clean.substr(head.size());
}

std::string suffixWithMark(std::string_view text, std::int64_t limit) {
  if (length(text) <= limit) return std::string(text);
  if (limit <= 0) return {};
  return std::string(mark) + suffix(text, limit - 1);
}

std::string trimmed(std::string_view text) { return qv::text::trimSpacesAndNewlines(text); }

}  // namespace qv::contracts::watchtext
