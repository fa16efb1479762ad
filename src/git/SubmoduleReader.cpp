// "submodule status" lines and the .gitmodules table, joined by path.
#include "git/SubmoduleReader.h"

#include "core/Text.h"
#include "git/RemoteReader.h"

namespace qv::git {

using concurrency::Async;
using concurrency::CancelToken;

namespace {

GitCommand submoduleCommand(std::vector<std::string> arguments, const std::string& root) {
  return readingCommand(std::move(arguments), root, standardOutputLimit, std::chrono::seconds(60));
}

std::optional<std::string> description(std::string_view rest) {
  std::string trimmed = text::trimSpaces(rest);
  if (trimmed.size() > 2 && trimmed.front() == '(' && trimmed.back() == ')') return trimmed.substr(1, trimmed.size() - 2);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

SubmoduleReader::SubmoduleReader(std::shared_ptr<GitRunner> runner) : runner_(std::move(runner)) {}

SubmoduleReader::Recorded SubmoduleReader::parseGitmodules(std::span<const std::uint8_t> output) {
  std::map<std::string, std::string> pathOf;
  std::map<std::string, std::string> urlOf;
  const std::string_view bytes(reinterpret_cast<const char*>(output.data()), output.size());
  std::size_t start = 0;
  while (start < bytes.size()) {
    const auto end = std::min(bytes.find('\0', start), bytes.size());
    const std::string piece = text::sanitizeUtf8(bytes.substr(start, end - start));
    start = end + 1;
    const auto newline = piece.find('\n');
    if (newline == std::string::npos) continue;
    const std::string key = piece.substr(0, newline);
    const std::string value = piece.substr(newline + 1);
    if (!key.starts_with("submodule.")) continue;
    const std::string rest = key.substr(10);
    if (rest.ends_with(".path")) {
      pathOf[rest.substr(0, rest.size() - 5)] = value;
    } else if (rest.ends_with(".url")) {
      urlOf[rest.substr(0, rest.size() - 4)] = value;
    }
  }
  Recorded recorded;
  for (const auto& [name, path] : pathOf) {
    recorded.paths.insert(path);
    if (auto url = urlOf.find(name); url != urlOf.end())
      recorded.urls[path] = RemoteReader::strippingCredentials(url->second);
  }
  return recorded;
}

std::optional<ParsedSubmodule> SubmoduleReader::parseStatusLine(std::string_view line,
                                                                const std::set<std::string>& paths) {
  if (line.empty()) return std::nullopt;
  ParsedSubmodule submodule;
  switch (line.front()) {
    case '-':
      submodule.state = SubmoduleState::uninitialized;
      break;
    case '+':
      submodule.state = SubmoduleState::newCommits;
      break;
    case 'U':
      submodule.state = SubmoduleState::conflicted;
      break;
    default:
      submodule.state = SubmoduleState::current;
  }
  if (line.front() == '-' || line.front() == '+' || line.front() == 'U' || line.front() == ' ') line.remove_prefix(1);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  submodule.commit = std::string(line.substr(0, space));
  std::string_view rest = line.substr(space);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;

  // The longest recorded path that the rest is, or begins with followed by a space.
  std::optional<std::string> matched;
  for (const auto& path : paths)
    if ((rest == path || (rest.size() > path.size() && rest.starts_with(path) && rest[path.size()] == ' ')) &&
        (!matched || path.size() > matched->size()))
      matched = path;
  std::string_view after;
  if (matched) {
    submodule.path = *matched;
    after = rest.substr(matched->size());
  } else {
    const auto end = rest.find(' ');
    submodule.path = std::string(rest.substr(0, end));
    after = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  submodule.name = submodule.path;
  if (!after.empty()) submodule.describe = description(after);
  return submodule;
}

Async<std::expected<std::vector<ParsedSubmodule>, GitFailure>> SubmoduleReader::submodules(GitRepository repository,
                                                                                          CancelToken token) const {
  return reading(*this, std::move(repository), std::move(token));
}

Async<std::expected<std::vector<ParsedSubmodule>, GitFailure>> SubmoduleReader::reading(SubmoduleReader self,
                                                                                       GitRepository repository,
                                                                                       CancelToken token) {
  GitCommand status = submoduleCommand({"submodule", "status"}, repository.root);
  auto output = co_await self.runner_->run(std::move(status), token);
  if (!output) co_return std::unexpected(gitFailure(output.error()));
  if (output->exitCode != 0) co_return std::vector<ParsedSubmodule>{};
  std::vector<std::string> lines;
  const std::string text = output->text();
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = std::min(text.find('\n', start), text.size());
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (lines.empty()) co_return std::vector<ParsedSubmodule>{};

  GitCommand config = submoduleCommand({"config", "-f", ".gitmodules", "--list", "-z"}, repository.root);
  auto recordedOutput = co_await self.runner_->run(std::move(config), token);
  if (!recordedOutput) co_return std::unexpected(gitFailure(recordedOutput.error()));
  Recorded recorded;
  if (recordedOutput->exitCode == 0) recorded = parseGitmodules(recordedOutput->standardOutput);

  std::vector<ParsedSubmodule> submodules;
  for (const auto& line : lines) {
    auto submodule = parseStatusLine(line, recorded.paths);
    if (!submodule) continue;
    if (auto url = recorded.urls.find(submodule->path); url != recorded.urls.end()) submodule->url = url->second;
    submodules.push_back(std::move(*submodule));
  }
  co_return submodules;
}

}  // namespace qv::git
