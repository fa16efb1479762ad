// Reviews of managed-process definitions: shell quoting and escapes of what must not be shown raw.
#include "processes/ManagedDefinitionReview.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/Text.h"

namespace qv::processes {

namespace {

// Calls `each` with every scalar of valid UTF-8 text, U+FFFD for each invalid sequence.
template <class Each>
void forEachScalar(std::string_view text, Each each) {
  std::int32_t offset = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (offset < length) {
    std::int32_t start = offset;
    UChar32 scalar = 0;
    U8_NEXT(text.data(), offset, length, scalar);
    each(scalar < 0 ? 0xFFFD : scalar,
         text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start)));
  }
}

bool isPlainWord(std::string_view word) {
  if (word.empty()) return false;
  bool plain = true;
  forEachScalar(word, [&](UChar32 scalar, std::string_view) {
    constexpr std::string_view allowed = "-_./:=@%+,";
    bool letterMarkOrNumber = (U_GET_GC_MASK(scalar) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
    if (!letterMarkOrNumber &&
        (scalar > 0x7F || allowed.find(static_cast<char>(scalar)) == std::string_view::npos))
      plain = false;
  });
  return plain;
}

std::string shellWord(std::string_view word) {
  if (isPlainWord(word)) return std::string(word);
  std::string result = "'";
  for (char character : word) {
    if (character == '\'')
      result += "'\\''";
    else
      result += character;
  }
  return result + "'";
}

}  // namespace

ManagedDefinitionReview ManagedDefinitionReview::make(std::string name,
                                                      const domain::ManagedProcessDefinition& definition,
                                                      std::string directory,
                                                      std::optional<Previous> previous) {
  // Ordered by their composed forms, scalar by scalar (which UTF-8 byte order is), shown as given.
  std::vector<std::pair<std::string, std::string>> keyed;
  for (const auto& [key, value] : definition.environment) keyed.emplace_back(qv::text::nfc(key), key);
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> names;
  for (auto& [composed, key] : keyed) names.push_back(std::move(key));
  return ManagedDefinitionReview{std::move(name),
                                 shellQuotedCommandLine(definition.command, definition.arguments),
                                 std::move(directory), std::move(names), std::move(previous)};
}

std::string shellQuotedCommandLine(std::string_view command, const std::vector<std::string>& arguments) {
  std::string line = shellWord(command);
  for (const auto& argument : arguments) {
    line += ' ';
    line += shellWord(argument);
  }
  return line;
}

std::string visiblyEscaped(std::string_view text) {
  std::string shown;
  forEachScalar(text, [&](UChar32 scalar, std::string_view bytes) {
    auto mask = U_GET_GC_MASK(scalar);
    if ((mask & (U_GC_CC_MASK | U_GC_CF_MASK | U_GC_ZL_MASK | U_GC_ZP_MASK)) != 0) {
      shown += fmt::format("\\u{{{:04X}}}", static_cast<std::uint32_t>(scalar));
    } else if (scalar == 0xFFFD && bytes != "\xEF\xBF\xBD") {
      shown += "\xEF\xBF\xBD";
    } else {
      shown += bytes;
    }
  });
  return shown;
}

}  // namespace qv::processes
