// Workspace paths and the normaliser that refuses anything that could leave the root.
#include "domain/WorkspacePath.h"

#include <limits>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include "core/CharacterBreaks.h"
#include "core/Hash.h"
#include "core/Text.h"

namespace qv::domain {

bool componentListsEqual(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t index = 0; index < a.size(); ++index)
    if (!qv::text::canonicalEqual(a[index], b[index])) return false;
  return true;
}

bool componentListStartsWith(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  if (prefix.size() > path.size()) return false;
  for (std::size_t index = 0; index < prefix.size(); ++index)
    if (!qv::text::canonicalEqual(path[index], prefix[index])) return false;
  return true;
}

std::optional<std::string> WorkspacePath::lastComponent() const {
  if (components.empty()) return std::nullopt;
  return components.back();
}

std::optional<WorkspacePath> WorkspacePath::parent() const {
  if (components.empty()) return std::nullopt;
  return WorkspacePath{workspace, {components.begin(), components.end() - 1}};
}

bool WorkspacePath::isDescendant(const WorkspacePath& other) const {
  return workspace == other.workspace && other.components.size() < components.size() &&
         componentListStartsWith(components, other.components);
}

std::string joinedComponents(const std::vector<std::string>& components) {
  std::string joined;
  for (std::size_t index = 0; index < components.size(); ++index) {
    if (index > 0) joined += '/';
    joined += components[index];
  }
  return joined;
}

std::string WorkspacePath::relativePath() const {
  if (components.empty()) return ".";
  return joinedComponents(components);
}

namespace PathNormalizer {
namespace {

// Grapheme boundaries of UTF-8 text, by byte offset. Ill-formed bytes are read as U+FFFD by ICU, so
// the offsets still line up with the bytes.
class GraphemeBoundaries {
 public:
  explicit GraphemeBoundaries(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    thread_local const std::unique_ptr<icu::BreakIterator> cached = text::newCharacterBreaks();
    if (!cached) return;
    text_ = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) return;
    cached->setText(text_, status);
    if (U_SUCCESS(status)) iterator_ = cached.get();
  }
  ~GraphemeBoundaries() {
    if (text_) utext_close(text_);
  }
  GraphemeBoundaries(const GraphemeBoundaries&) = delete;
  GraphemeBoundaries& operator=(const GraphemeBoundaries&) = delete;

  // Without a working iterator every offset counts as a boundary: a slash then always separates,
  // which can only split text into more pieces, each of them checked.
  bool isBoundary(std::size_t offset) const {
    return !iterator_ || iterator_->isBoundary(static_cast<int32_t>(offset));
  }

 private:
  UText* text_ = nullptr;
  icu::BreakIterator* iterator_ = nullptr;
};

}  // namespace

Result normalize(std::string_view text) {
  // In ASCII text every slash is a character of its own; only other scripts need the break rules
  // (a slash followed by a combining mark is one character with it and does not separate).
  std::optional<GraphemeBoundaries> boundaries;
  if (!qv::text::isAscii(text)) {
    // The break iterator counts in 32-bit offsets; no real path comes near that length.
    if (text.size() >= static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
      return std::unexpected(Rejection::malformedComponent);
    boundaries.emplace(text);
  }
  auto isSeparator = [&](std::size_t offset) {
    return text[offset] == '/' && (!boundaries || (boundaries->isBoundary(offset) && boundaries->isBoundary(offset + 1)));
  };

  if (!text.empty() && isSeparator(0)) return std::unexpected(Rejection::absolutePath);
  if (text.find('\0') != std::string_view::npos) return std::unexpected(Rejection::nullByte);

  std::vector<std::string> result;
  std::size_t pieceStart = 0;
  for (std::size_t offset = 0; offset <= text.size(); ++offset) {
    if (offset < text.size() && !isSeparator(offset)) continue;
    const std::string_view piece = text.substr(pieceStart, offset - pieceStart);
    pieceStart = offset + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (result.empty()) return std::unexpected(Rejection::escapesRoot);
      result.pop_back();
      continue;
    }
    // A component must round-trip as a file name: one holding a slash or ill-formed UTF-8 is refused,
    // never altered.
    if (piece.find('/') != std::string_view::npos || !qv::text::isValidUtf8(piece))
      return std::unexpected(Rejection::malformedComponent);
    result.emplace_back(piece);
  }
  return result;
}

Result normalizeComponents(const std::vector<std::string>& components) {
  return normalize(joinedComponents(components));
}

}  // namespace PathNormalizer
}  // namespace qv::domain

std::size_t std::hash<qv::domain::WorkspacePath>::operator()(const qv::domain::WorkspacePath& path) const noexcept {
  std::size_t seed = std::hash<qv::domain::WorkspaceID>{}(path.workspace);
  qv::hashCombine(seed, path.components.size());
  for (const auto& component : path.components)
    qv::hashCombine(seed, qv::text::canonicalHash(component));
  return seed;
}
