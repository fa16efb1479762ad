// Unmerged index stages, their blobs, the work-tree text and the resolving commands.
#include "git/ConflictResolver.h"

#include <charconv>
#include <filesystem>

#include "core/Text.h"
#include "platform/datafolder/DataFolder.h"
#include "platform/posix/SystemCalls.h"

namespace qv::git {

using concurrency::Async;
using concurrency::CancelToken;

namespace {

GitCommand conflictCommand(std::vector<std::string> arguments, std::string root) {
  return GitCommand{std::move(arguments), std::move(root), std::nullopt, ConflictResolver::sizeLimit + 1,
                    std::chrono::seconds(60), true, false};
}

Async<std::expected<GitOutput, GitFailure>> runGit(std::shared_ptr<GitRunner> runner, std::vector<std::string> arguments,
                                                   std::string root, CancelToken token) {
  GitCommand command = conflictCommand(std::move(arguments), std::move(root));
  auto output = co_await runner->run(std::move(command), std::move(token));
  if (!output) co_return std::unexpected(gitFailure(output.error()));
  if (output->exitCode != 0) co_return std::unexpected(standardExitFailure(*output));
  co_return std::move(*output);
}

bool looksBinary(const Bytes& bytes) {
  return bytes.asText().substr(0, ConflictResolver::binaryProbe).find('\0') != std::string_view::npos;
}

std::expected<Bytes, int> readWhole(const std::string& path) {
  auto contents = platform::posix::readWholeFile(path);
  if (!contents) return std::unexpected(contents.error().code);
  return Bytes::fromText(*contents);
}

// The new contents replace the old file in one step: written beside it, then renamed over it.
std::expected<void, int> writeAtomically(const Bytes& contents, const std::string& path) {
  // Keep the file's mode: a conflicted script stays executable.
  const auto existing = platform::posix::stat(path);
  const unsigned mode = existing ? existing->st_mode & 07777 : 0600;
  const auto written = platform::writeFileAtomically(path, contents.span(), mode);
  if (!written) return std::unexpected(written.error().code);
  return {};
}

}  // namespace

ConflictResolver::ConflictResolver(std::shared_ptr<GitRunner> runner, Read read, Write write)
    : runner_(std::move(runner)),
      read_(read ? std::move(read) : Read(readWhole)),
      write_(write ? std::move(write) : Write(writeAtomically)) {}

std::map<std::int64_t, std::string> ConflictResolver::parseStages(std::span<const std::uint8_t> output) {
  std::map<std::int64_t, std::string> table;
  const std::string_view bytes(reinterpret_cast<const char*>(output.data()), output.size());
  std::size_t start = 0;
  while (start < bytes.size()) {
    const auto end = std::min(bytes.find('\0', start), bytes.size());
    const std::string record = text::sanitizeUtf8(bytes.substr(start, end - start));
    start = end + 1;
    const auto tab = record.find('\t');
    if (tab == std::string::npos) continue;
    std::vector<std::string> words;
    std::size_t wordStart = 0;
    while (wordStart < tab) {
      const auto wordEnd = std::min(record.find(' ', wordStart), tab);
      if (wordEnd > wordStart) words.push_back(record.substr(wordStart, wordEnd - wordStart));
      wordStart = wordEnd + 1;
    }
    if (words.size() != 3) continue;
    std::int64_t stage = 0;
    const auto [endOfNumber, error] = std::from_chars(words[2].data(), words[2].data() + words[2].size(), stage);
    if (error != std::errc() || endOfNumber != words[2].data() + words[2].size()) continue;
    table[stage] = words[1];
  }
  return table;
}

Async<std::expected<std::map<std::int64_t, std::string>, GitFailure>> ConflictResolver::conflictStages(
    ConflictResolver self, std::string path, std::string root, CancelToken token) {
  std::vector<std::string> arguments = {"ls-files", "-u", "-z", "--", literalPathspec(path)};
  QV_CO_TRY(auto output, co_await runGit(self.runner_, std::move(arguments), std::move(root), std::move(token)));
  co_return parseStages(output.standardOutput);
}

Async<std::expected<ParsedConflict, GitFailure>> ConflictResolver::readConflict(std::string path, std::string root,
                                                                               CancelToken token) const {
  return reading(*this, std::move(path), std::move(root), std::move(token));
}

Async<std::expected<ParsedConflict, GitFailure>> ConflictResolver::reading(ConflictResolver self, std::string path,
                                                                           std::string root, CancelToken token) {
  QV_CO_TRY(auto table, co_await conflictStages(self, path, root, token));
  if (table.empty()) co_return std::unexpected(GitFailureCase::notInConflict{path});
  std::map<std::int64_t, Bytes> versions;
  for (const auto& [stage, object] : table) {
    std::vector<std::string> arguments = {"cat-file", "blob", object};
    QV_CO_TRY(auto blob, co_await runGit(self.runner_, std::move(arguments), root, token));
    if (static_cast<std::int64_t>(blob.standardOutput.size()) > sizeLimit)
      co_return std::unexpected(GitFailureCase::fileTooLarge{sizeLimit});
    versions[stage] = std::move(blob.standardOutput);
  }
  ParsedConflict conflict;
  conflict.path = path;
  for (const auto& [stage, bytes] : versions) {
    if (looksBinary(bytes)) {
      conflict.isBinary = true;
      co_return conflict;
    }
  }
  auto textOf = [&](std::int64_t stage) -> std::optional<std::string> {
    auto found = versions.find(stage);
    if (found == versions.end()) return std::nullopt;
    return text::sanitizeUtf8(found->second.asText());
  };
  conflict.base = textOf(1);
  conflict.ours = textOf(2);
  conflict.theirs = textOf(3);
  if (auto merged = self.read_(root + "/" + path);
      merged && static_cast<std::int64_t>(merged->size()) <= sizeLimit && !looksBinary(*merged))
    conflict.merged = text::sanitizeUtf8(merged->asText());
  co_return conflict;
}

Async<std::expected<void, GitFailure>> ConflictResolver::resolve(std::string path, ConflictResolution resolution,
                                                                std::string root, CancelToken token) const {
  return resolving(*this, std::move(path), std::move(resolution), std::move(root), std::move(token));
}

Async<std::expected<void, GitFailure>> ConflictResolver::resolving(ConflictResolver self, std::string path,
                                                                   ConflictResolution resolution, std::string root,
                                                                   CancelToken token) {
  QV_CO_TRY(auto table, co_await conflictStages(self, path, root, token));
  if (table.empty()) co_return std::unexpected(GitFailureCase::notInConflict{path});
  const std::string pathspec = literalPathspec(path);
  if (const auto* side = as<ConflictResolutionCase::side>(resolution)) {
    if (side->value == ConflictSide::remove) {
      std::vector<std::string> arguments = {"rm", "--force", "--", pathspec};
      QV_CO_TRY(auto removed, co_await runGit(self.runner_, std::move(arguments), root, token));
      co_return std::expected<void, GitFailure>();
    }
    std::vector<std::string> checkout = {"checkout", "--" + std::string(rawValue(side->value)), "--", pathspec};
    QV_CO_TRY(auto taken, co_await runGit(self.runner_, std::move(checkout), root, token));
  } else {
    const auto& contents = std::get<ConflictResolutionCase::text>(resolution).contents;
    if (static_cast<std::int64_t>(contents.size()) > sizeLimit)
      co_return std::unexpected(GitFailureCase::fileTooLarge{sizeLimit});
    if (!self.write_(Bytes::fromText(contents), root + "/" + path))
      co_return std::unexpected(GitFailureCase::commandFailed{1});
  }
  std::vector<std::string> adding = {"add", "--", pathspec};
  QV_CO_TRY(auto added, co_await runGit(self.runner_, std::move(adding), root, std::move(token)));
  co_return std::expected<void, GitFailure>();
}

}  // namespace qv::git
