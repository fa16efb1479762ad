// Rebuilding a one-file diff around the picked lines, and applying it to the index.
#include "git/LineStager.h"

#include <charconv>
#include <optional>
#include <vector>

#include "core/Text.h"
#include "git/detail/GitText.h"

namespace qv::git {

using concurrency::Async;
using concurrency::CancelToken;

namespace {

using Failure = PartialPatchFailure;

QV_ENUM(LineKind, context, added, removed)

struct Line {
  LineKind kind = LineKind::context;
  std::int64_t number = 0;
  std::string content;
  std::optional<std::string> noNewline;
};

struct Hunk {
  std::int64_t oldStart = 0;
  std::int64_t oldCount = 0;
  std::int64_t newStart = 0;
  std::int64_t newCount = 0;
  std::string heading;
  std::vector<Line> lines;
};

std::optional<std::pair<std::int64_t, std::int64_t>> range(std::string_view piece, char sign) {
  if (piece.empty() || piece.front() != sign) return std::nullopt;
  const auto parts = detail::splitDroppingEmpty(piece.substr(1), ',');
  if (parts.empty()) return std::nullopt;
  const auto start = detail::decimal(parts[0]);
  if (!start) return std::nullopt;
  std::int64_t count = 1;
  if (parts.size() > 1) {
    const auto read = detail::decimal(parts[1]);
    if (!read) return std::nullopt;
    count = *read;
  }
  return std::pair(*start, count);
}

std::optional<Hunk> hunkHeader(const std::string& line) {
  if (line.size() <= 4) return std::nullopt;
  const auto close = line.find("@@", 2);
  if (close == std::string::npos) return std::nullopt;
  const std::string between = text::sanitizeUtf8(std::string_view(line).substr(2, close - 2));
  const auto ranges = detail::splitDroppingEmpty(between, ' ');
  if (ranges.size() != 2) return std::nullopt;
  const auto old = range(ranges[0], '-');
  const auto now = range(ranges[1], '+');
  if (!old || !now) return std::nullopt;
  return Hunk{old->first, old->second, now->first, now->second, line.substr(close + 2), {}};
}

// "b/x" after "+++ " becomes "--- a/x" (and the reverse), also inside a quoted name.
std::optional<std::string> rewrittenSide(const std::string& line, std::string_view fromMarker, std::string_view toMarker,
                                         char fromSide, char toSide) {
  std::string_view rest = std::string_view(line).substr(fromMarker.size());
  const std::string from = std::string(1, fromSide) + "/";
  if (rest.starts_with(from)) return std::string(toMarker) + toSide + "/" + std::string(rest.substr(2));
  if (rest.starts_with("\"" + from)) return std::string(toMarker) + "\"" + toSide + "/" + std::string(rest.substr(3));
  return std::nullopt;
}

}  // namespace

std::expected<Bytes, PartialPatchFailure> PartialPatch::build(std::span<const std::uint8_t> diff,
                                                              const LineSelection& selection,
                                                              StagingDirection direction) {
  if (selection.isEmpty()) return std::unexpected(Failure::invalidSelection);
  const std::string_view bytes(reinterpret_cast<const char*>(diff.data()), diff.size());
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const auto end = bytes.find('\n', start);
    lines.emplace_back(bytes.substr(start, end == std::string_view::npos ? bytes.npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (!lines.empty() && lines.back().empty()) lines.pop_back();

  std::size_t firstHunk = 0;
  while (firstHunk < lines.size() && !lines[firstHunk].starts_with("@@")) ++firstHunk;
  if (firstHunk == lines.size()) return std::unexpected(Failure::unsupported);

  std::optional<std::string> diffLine, newFileLine, deletedFileLine, oldNameLine, newNameLine;
  for (std::size_t index = 0; index < firstHunk; ++index) {
    const std::string& line = lines[index];
    if (line.ends_with(" 160000")) return std::unexpected(Failure::unsupported);
    for (std::string_view prefix : {"rename from ", "rename to ", "copy from ", "copy to ", "similarity index ",
                                    "dissimilarity index ", "Binary files ", "GIT binary patch"})
      if (line.starts_with(prefix)) return std::unexpected(Failure::unsupported);
    if (line.starts_with("diff --git ")) {
      if (diffLine) return std::unexpected(Failure::unsupported);
      diffLine = line;
    } else if (line.starts_with("new file mode ")) {
      newFileLine = line;
    } else if (line.starts_with("deleted file mode ")) {
      deletedFileLine = line;
    } else if (line.starts_with("--- ")) {
      oldNameLine = line;
    } else if (line.starts_with("+++ ")) {
      newNameLine = line;
    }
  }
  if (!diffLine || !oldNameLine || !newNameLine) return std::unexpected(Failure::unsupported);

  std::vector<Hunk> hunks;
  std::int64_t oldCounter = 0;
  std::int64_t newCounter = 0;
  std::set<std::int64_t> allRemoved;
  std::set<std::int64_t> allAdded;
  for (std::size_t index = firstHunk; index < lines.size(); ++index) {
    const std::string& line = lines[index];
    if (line.starts_with("@@")) {
      auto hunk = hunkHeader(line);
      if (!hunk) return std::unexpected(Failure::unsupported);
      oldCounter = hunk->oldStart;
      newCounter = hunk->newStart;
      hunks.push_back(std::move(*hunk));
      continue;
    }
    Hunk& hunk = hunks.back();
    const char first = line.empty() ? ' ' : line.front();
    switch (first) {
      case ' ':
        hunk.lines.push_back(Line{LineKind::context, oldCounter++, line, std::nullopt});
        ++newCounter;
        break;
      case '+':
        allAdded.insert(newCounter);
        hunk.lines.push_back(Line{LineKind::added, newCounter++, line, std::nullopt});
        break;
      case '-':
        allRemoved.insert(oldCounter);
        hunk.lines.push_back(Line{LineKind::removed, oldCounter++, line, std::nullopt});
        break;
      case '\\':
        if (hunk.lines.empty()) return std::unexpected(Failure::unsupported);
        hunk.lines.back().noNewline = line;
        break;
      default:
        return std::unexpected(Failure::unsupported);
    }
  }
  for (auto number : selection.removed)
    if (!allRemoved.contains(number)) return std::unexpected(Failure::invalidSelection);
  for (auto number : selection.added)
    if (!allAdded.contains(number)) return std::unexpected(Failure::invalidSelection);

  const bool staging = direction == StagingDirection::stage;
  std::vector<std::string> rebuilt;
  std::int64_t offset = 0;
  bool oldEnded = false;
  bool newEnded = false;
  for (const Hunk& hunk : hunks) {
    auto isSelected = [&](const Line& line) {
      return (line.kind == LineKind::added && selection.added.contains(line.number)) ||
             (line.kind == LineKind::removed && selection.removed.contains(line.number));
    };
    if (std::none_of(hunk.lines.begin(), hunk.lines.end(), isSelected)) continue;
    std::vector<std::string> emitted;
    std::int64_t oldCount = 0;
    std::int64_t newCount = 0;
    for (const Line& line : hunk.lines) {
      const std::string body = line.content.empty() ? std::string() : line.content.substr(1);
      if (isSelected(line)) {
        const bool added = line.kind == LineKind::added;
        if (added ? newEnded : oldEnded) return std::unexpected(Failure::invalidSelection);
        emitted.push_back((added ? "+" : "-") + body);
        (added ? newCount : oldCount) += 1;
        if (line.noNewline) {
          emitted.push_back(*line.noNewline);
          (added ? newEnded : oldEnded) = true;
        }
        continue;
      }
      const bool becomesContext = line.kind == LineKind::context || (line.kind == LineKind::added && !staging) ||
                                  (line.kind == LineKind::removed && staging);
      if (!becomesContext) continue;
      if (oldEnded || newEnded) return std::unexpected(Failure::invalidSelection);
      emitted.push_back(" " + body);
      ++oldCount;
      ++newCount;
      if (line.noNewline) {
        emitted.push_back(*line.noNewline);
        oldEnded = newEnded = true;
      }
    }
    const std::int64_t targetCount = staging ? oldCount : newCount;
    const std::int64_t otherCount = staging ? newCount : oldCount;
    if (targetCount != (staging ? hunk.oldCount : hunk.newCount)) return std::unexpected(Failure::unsupported);
    const std::int64_t targetStart = staging ? hunk.oldStart : hunk.newStart;
    const std::int64_t otherStart = targetStart - (targetCount > 0 ? 1 : 0) + offset + (otherCount > 0 ? 1 : 0);
    offset += otherCount - targetCount;
    const std::int64_t oldStart = staging ? targetStart : otherStart;
    const std::int64_t newStart = staging ? otherStart : targetStart;
    rebuilt.push_back("@@ -" + std::to_string(oldStart) + "," + std::to_string(oldCount) + " +" +
                      std::to_string(newStart) + "," + std::to_string(newCount) + " @@" + hunk.heading);
    rebuilt.insert(rebuilt.end(), emitted.begin(), emitted.end());
  }
  if (rebuilt.empty()) return std::unexpected(Failure::invalidSelection);

  const bool allRemovedTaken = selection.removed == allRemoved;
  const bool allAddedTaken = selection.added == allAdded;
  const bool includeNew = newFileLine && (allAddedTaken || staging);
  const bool includeDeleted = deletedFileLine && (allRemovedTaken || !staging);
  std::vector<std::string> header = {*diffLine};
  if (includeNew) header.push_back(*newFileLine);
  if (includeDeleted) header.push_back(*deletedFileLine);
  if (newFileLine && !includeNew) {
    auto rewritten = rewrittenSide(*newNameLine, "+++ ", "--- ", 'b', 'a');
    if (!rewritten) return std::unexpected(Failure::unsupported);
    header.push_back(*rewritten);
  } else {
    header.push_back(*oldNameLine);
  }
  if (deletedFileLine && !includeDeleted) {
    auto rewritten = rewrittenSide(*oldNameLine, "--- ", "+++ ", 'a', 'b');
    if (!rewritten) return std::unexpected(Failure::unsupported);
    header.push_back(*rewritten);
  } else {
    header.push_back(*newNameLine);
  }

  std::string patch;
  for (const auto& line : header) patch += line + "\n";
  for (const auto& line : rebuilt) patch += line + "\n";
  return Bytes::fromText(patch);
}

LineStager::LineStager(std::shared_ptr<GitRunner> runner) : runner_(runner), reader_(std::move(runner)) {}

namespace {

// The raw (no text conversion) or the shown diff of the path, with the untracked fallback; none when
// the output was over the limit.
Async<std::expected<std::optional<Bytes>, GitFailure>> currentDiff(DiffReader reader, std::string path, bool staged,
                                                                   bool textConversion, std::string repository,
                                                                   CancelToken token) {
  auto arguments = DiffReader::diffArguments(path, staged, textConversion);
  auto output = co_await reader.runDiff(std::move(arguments), repository, false, token);
  if (!output || !*output) co_return output;
  if ((*output)->empty() && !staged) {
    QV_CO_TRY(auto untracked, co_await reader.isUntracked(path, repository, token));
    if (untracked) {
      auto untrackedArguments = DiffReader::untrackedDiffArguments(path, textConversion);
      co_return co_await reader.runDiff(std::move(untrackedArguments), repository, true, token);
    }
  }
  co_return output;
}

// The device's fingerprint did not match the raw diff: it saw a converted diff, or an older one.
Async<std::expected<void, GitFailure>> refusal(DiffReader reader, std::string path, bool staged,
                                               std::string fingerprint, std::string repository, CancelToken token) {
  QV_CO_TRY(auto shown, co_await currentDiff(reader, path, staged, true, repository, token));
  if (shown && DiffFingerprint::of(*shown) == fingerprint)
    co_return std::unexpected(GitFailureCase::partialStagingUnavailable{});
  co_return std::unexpected(GitFailureCase::diffChanged{});
}

Async<std::expected<void, GitFailure>> staging(std::shared_ptr<GitRunner> runner, DiffReader reader, std::string path,
                                               LineSelection selection, StagingDirection direction,
                                               std::string fingerprint, std::string repository, CancelToken token) {
  const bool staged = direction == StagingDirection::unstage;
  QV_CO_TRY(auto raw, co_await currentDiff(reader, path, staged, false, repository, token));
  if (!raw || DiffFingerprint::of(*raw) != fingerprint)
    co_return co_await refusal(reader, path, staged, fingerprint, repository, token);
  auto patch = PartialPatch::build(*raw, selection, direction);
  if (!patch) {
    if (patch.error() == PartialPatchFailure::unsupported)
      co_return std::unexpected(GitFailureCase::partialStagingUnavailable{});
    co_return std::unexpected(GitFailureCase::invalidLineSelection{});
  }
  std::vector<std::string> arguments = {"apply", "--cached", "--whitespace=nowarn"};
  if (direction == StagingDirection::unstage) arguments.emplace_back("--reverse");
  arguments.emplace_back("-");
  GitCommand command{std::move(arguments), repository, std::move(*patch), standardOutputLimit, std::chrono::seconds(60),
                     true, false};
  auto output = co_await runner->run(std::move(command), std::move(token));
  if (!output) co_return std::unexpected(gitFailure(output.error()));
  if (output->exitCode == 0) co_return std::expected<void, GitFailure>();
  if (output->standardError.find("patch does not apply") != std::string::npos)
    co_return std::unexpected(GitFailureCase::diffChanged{});
  co_return std::unexpected(standardExitFailure(*output));
}

}  // namespace

Async<std::expected<void, GitFailure>> LineStager::stage(std::string path, LineSelection selection,
                                                         StagingDirection direction, std::string fingerprint,
                                                         std::string repository, CancelToken token) const {
  return staging(runner_, reader_, std::move(path), std::move(selection), direction, std::move(fingerprint),
                 std::move(repository), std::move(token));
}

}  // namespace qv::git
