// Building a created file's change and cutting changes to their limits.
#include "domain/FileChange.h"

#include <algorithm>

#include "core/Text.h"
#include "domain/detail/TextScan.h"

namespace qv::domain {

namespace {
std::int64_t countOf(const FileChange& change, std::optional<FileChange::Line::Kind> kind) {
  std::int64_t count = 0;
  for (const auto& hunk : change.hunks)
    for (const auto& line : hunk.lines)
      if (!kind || line.kind == *kind) ++count;
  return count;
}
}  // namespace

FileChange FileChange::created(std::string path, std::string_view content) {
  auto pieces = detail::splitKeepingEmpty(content, "\n");
  if (pieces.back().empty()) pieces.pop_back();
  Hunk hunk{0, 0, 1, static_cast<std::int64_t>(pieces.size()), {}};
  for (auto piece : pieces) hunk.lines.push_back({Line::Kind::added, std::string(piece)});
  return FileChange{std::move(path), Operation::created, {std::move(hunk)}, false};
}

FileChange FileChange::limited(std::int64_t lines, std::int64_t characters) const {
  std::int64_t characterCount = 0;
  for (const auto& hunk : hunks)
    for (const auto& line : hunk.lines)
      characterCount += static_cast<std::int64_t>(qv::text::graphemeCount(line.text));
  if (lineCount() <= lines && characterCount <= characters) return *this;

  FileChange cut{path, operation, {}, true};
  auto lineBudget = lines;
  auto characterBudget = characters;
  for (const auto& hunk : hunks) {
    Hunk kept{hunk.oldStart, hunk.oldCount, hunk.newStart, hunk.newCount, {}};
    if (!hunk.lines.empty() && lineBudget > 0) {
      for (const auto& line : hunk.lines) {
        if (characterBudget <= 0) break;
        auto text = qv::text::graphemePrefix(line.text, static_cast<std::size_t>(characterBudget));
        characterBudget -= static_cast<std::int64_t>(qv::text::graphemeCount(text));
        --lineBudget;
        kept.lines.push_back({line.kind, std::move(text)});
        if (lineBudget == 0) break;
      }
    }
    if (!kept.lines.empty()) cut.hunks.push_back(std::move(kept));
    if (lineBudget <= 0 || characterBudget <= 0) break;
  }
  return cut;
}

std::int64_t FileChange::addedLineCount() const {
  return countOf(*this, Line::Kind::added);
}
std::int64_t FileChange::removedLineCount() const {
  return countOf(*this, Line::Kind::removed);
}
std::int64_t FileChange::lineCount() const {
  return countOf(*this, std::nullopt);
}

}  // namespace qv::domain
