// The ISO 8601 forms CI providers write.
#include "CICDKit/ProviderTimestamp.h"

#include "core/Iso8601.h"

namespace qv::cicd {

std::optional<qv::Timestamp> parseProviderTimestamp(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  for (const auto form : {Iso8601Form::extendedWithFraction, Iso8601Form::extended, Iso8601Form::basic})
    if (auto parsed = parseIso8601(*text, form)) return parsed;
  return std::nullopt;
}

}  // namespace qv::cicd
