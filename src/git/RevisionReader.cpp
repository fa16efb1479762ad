// ls-tree listings, blob reads with the binary and size rules, and raw change lists between revisions.
#include "git/RevisionReader.h"

#include <charconv>

#include "core/Text.h"
#include "git/detail/GitText.h"
#include "git/GitRepository.h"
#include "git/HistoryReader.h"
#include "git/RevisionGuard.h"

namespace qv::git {

using concurrency::Async;
using concurrency::CancelToken;

namespace {

GitCommand revisionCommand(std::vector<std::string> arguments, const std::string& repository, std::int64_t limit) {
  return readingCommand(std::move(arguments), repository, limit, std::chrono::seconds(60));
}

// Missing paths first, then unknown revisions; `path` none where a missing path cannot be meant.
GitFailure revisionFailure(const GitOutput& output, const std::optional<std::string>& path,
                           const std::string& revision) {
  const auto& error = output.standardError;
  // git words it differently when the path exists in the work tree.
  if (path && (error.find("does not exist in") != std::string::npos ||
               error.find("exists on disk, but not in") != std::string::npos))
    return GitFailureCase::pathMissingInRevision{*path, revision};
  for (std::string_view phrase : {"Not a valid object name", "invalid object name", "unknown revision",
                                  "not a tree object"})
    if (error.find(phrase) != std::string::npos) return GitFailureCase::invalidRevision{revision};
  return GitFailureCase::commandFailed{output.exitCode};
}

}  // namespace

RevisionReader::RevisionReader(std::shared_ptr<GitRunner> runner) : runner_(std::move(runner)) {}

std::vector<RevisionEntry> RevisionReader::parseTree(std::span<const std::uint8_t> output) {
  std::vector<RevisionEntry> entries;
  for (const auto& piece : detail::splitAtNul(output, false)) {
    const auto tab = piece.find('\t');
    if (tab == std::string::npos) continue;
    std::vector<std::string> head;
    std::size_t start = 0;
    while (start < tab) {
      const auto end = std::min(piece.find(' ', start), tab);
      if (end > start) head.push_back(piece.substr(start, end - start));
      start = end + 1;
    }
    if (head.size() != 4) continue;
    RevisionEntry entry;
    entry.path = piece.substr(tab + 1);
    if (entry.path.empty()) continue;
    std::string_view rest = entry.path;
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    const auto slash = rest.rfind('/');
    entry.name = rest.empty() ? entry.path : std::string(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
    if (head[1] == "tree") {
      entry.kind = RevisionEntryKind::directory;
    } else if (head[1] == "commit") {
      entry.kind = RevisionEntryKind::submodule;
    } else {
      entry.kind = head[0] == "120000" ? RevisionEntryKind::symlink : RevisionEntryKind::file;
    }
    std::string_view size = head[3];
    if (!size.empty() && size.front() == '+') size.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), value);
    if (!size.empty() && error == std::errc() && end == size.data() + size.size()) entry.size = value;
    entry.objectID = head[2];
    entries.push_back(std::move(entry));
  }
  return entries;
}

RevisionFileContents RevisionReader::fileContents(const Bytes& output) {
  const auto size = static_cast<std::int64_t>(output.size());
  if (size > fileLimit) return RevisionFileContents{std::nullopt, false, true, size};
  const std::string_view bytes = output.asText();
  if (bytes.substr(0, binaryProbe).find('\0') != std::string_view::npos)
    return RevisionFileContents{std::nullopt, true, false, size};
  return RevisionFileContents{text::sanitizeUtf8(bytes), false, false, size};
}

Async<std::expected<std::vector<RevisionEntry>, GitFailure>> RevisionReader::entries(std::optional<std::string> folder,
                                                                                     std::string revision,
                                                                                     std::string repository,
                                                                                     CancelToken token) const {
  return listing(*this, std::move(folder), std::move(revision), std::move(repository), std::move(token));
}

Async<std::expected<std::vector<RevisionEntry>, GitFailure>> RevisionReader::listing(RevisionReader self,
                                                                                     std::optional<std::string> folder,
                                                                                     std::string revision,
                                                                                     std::string repository,
                                                                                     CancelToken token) {
  const RevisionGuard guard(self.runner_);
  QV_CO_TRY(auto id, co_await guard.commit(revision, repository, token));
  if (folder && folder->empty()) folder.reset();
  std::vector<std::string> arguments = {"ls-tree", "-z", "--long", id, "--"};
  if (folder) arguments.push_back(literalPathspec(folder->ends_with('/') ? *folder : *folder + "/"));
  GitCommand command = revisionCommand(std::move(arguments), repository, standardOutputLimit);
  auto output = co_await self.runner_->run(std::move(command), token);
  if (!output) co_return std::unexpected(gitFailure(output.error()));
  if (output->exitCode != 0) co_return std::unexpected(revisionFailure(*output, folder, revision));
  auto entries = parseTree(output->standardOutput);
  if (entries.empty() && folder) {
    GitCommand check = revisionCommand({"cat-file", "-t", id + ":" + *folder}, repository, standardOutputLimit);
    auto exists = co_await self.runner_->run(std::move(check), token);
    if (!exists) co_return std::unexpected(gitFailure(exists.error()));
    if (exists->exitCode != 0) co_return std::unexpected(revisionFailure(*exists, folder, revision));
  }
  co_return entries;
}

Async<std::expected<RevisionFileContents, GitFailure>> RevisionReader::contents(std::string path, std::string revision,
                                                                                std::string repository,
                                                                                CancelToken token) const {
  return reading(*this, std::move(path), std::move(revision), std::move(repository), std::move(token));
}

Async<std::expected<RevisionFileContents, GitFailure>> RevisionReader::reading(RevisionReader self, std::string path,
                                                                               std::string revision,
                                                                               std::string repository,
                                                                               CancelToken token) {
  const RevisionGuard guard(self.runner_);
  QV_CO_TRY(auto id, co_await guard.commit(revision, repository, token));
  GitCommand command = revisionCommand({"cat-file", "blob", id + ":" + path}, repository, fileLimit + 1);
  auto output = co_await self.runner_->run(std::move(command), std::move(token));
  if (!output) {
    if (is<GitRunnerFailureCase::outputTooLarge>(output.error()))
      co_return RevisionFileContents{std::nullopt, false, true, fileLimit};
    co_return std::unexpected(gitFailure(output.error()));
  }
  if (output->exitCode != 0) co_return std::unexpected(revisionFailure(*output, path, revision));
  co_return fileContents(output->standardOutput);
}

Async<std::expected<std::vector<ParsedChange>, GitFailure>> RevisionReader::changes(std::string revision,
                                                                                    std::string base,
                                                                                    std::string repository,
                                                                                    CancelToken token) const {
  return comparing(*this, std::move(revision), std::move(base), std::move(repository), std::move(token));
}

Async<std::expected<std::vector<ParsedChange>, GitFailure>> RevisionReader::comparing(RevisionReader self,
                                                                                      std::string revision,
                                                                                      std::string base,
                                                                                      std::string repository,
                                                                                      CancelToken token) {
  const RevisionGuard guard(self.runner_);
  QV_CO_TRY(auto baseID, co_await guard.commit(base, repository, token));
  QV_CO_TRY(auto id, co_await guard.commit(revision, repository, token));
  GitCommand command = revisionCommand({"diff", "--raw", "-z", "-M", "--no-color", baseID + "..." + id}, repository,
                                       standardOutputLimit);
  auto output = co_await self.runner_->run(std::move(command), std::move(token));
  if (!output) co_return std::unexpected(gitFailure(output.error()));
  if (output->exitCode != 0) co_return std::unexpected(revisionFailure(*output, std::nullopt, revision));
  co_return parseRawChanges(detail::splitAtNul(output->standardOutput, true));
}

}  // namespace qv::git
