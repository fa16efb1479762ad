// Remote addresses from "config --get-regexp", credential removal and SSH host extraction.
#include "git/RemoteReader.h"

#include <map>

#include "core/Text.h"

namespace qv::git {

using concurrency::Async;
using concurrency::CancelToken;

namespace {

bool isSSHScheme(std::string_view scheme) {
  const std::string lowered = text::lower(scheme);
  return lowered == "ssh" || lowered == "git+ssh" || lowered == "ssh+git";
}

// Leading spaces skipped; the key up to the next space, the value everything after that one space.
std::optional<std::pair<std::string_view, std::string_view>> splitLine(std::string_view line) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  const auto space = line.find(' ');
  if (space == std::string_view::npos || space + 1 >= line.size()) return std::nullopt;
  return std::pair(line.substr(0, space), line.substr(space + 1));
}

bool isAllowedHost(std::string_view host) {
  if (host.empty() || host.front() == '-') return false;
  for (char c : host) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> SSHRemoteHost::hostName(std::string_view configuration) {
  std::size_t start = 0;
  while (start < configuration.size()) {
    auto end = configuration.find_first_of("\n\r\v\f", start);
    if (end == std::string_view::npos) end = configuration.size();
    std::string_view line = configuration.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    auto pieces = splitLine(line);
    if (!pieces || pieces->first != "hostname") continue;
    std::string value = text::trimSpaces(pieces->second);
    if (value.empty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

RemoteReader::RemoteReader(std::shared_ptr<GitRunner> runner) : runner_(std::move(runner)) {}

std::string RemoteReader::strippingCredentials(std::string_view address) {
  const auto separator = address.find("://");
  if (separator == std::string_view::npos) return std::string(address);
  const std::string scheme = text::lower(address.substr(0, separator));
  std::string_view rest = address.substr(separator + 3);
  if (scheme == "http" || scheme == "https") rest = rest.substr(0, rest.find_first_of("?#"));
  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  const auto at = authority.rfind('@');
  std::string result(address.substr(0, separator + 3));
  if (at == std::string_view::npos) return result + std::string(rest);
  const std::string_view user = authority.substr(0, at);
  if (isSSHScheme(scheme)) {
    const std::string_view name = user.substr(0, user.find(':'));
    if (!name.empty()) result += std::string(name) + "@";
  }
  result += authority.substr(at + 1);
  result += path;
  return result;
}

std::optional<std::string> RemoteReader::sshHost(std::string_view address) {
  std::string_view host;
  if (const auto separator = address.find("://"); separator != std::string_view::npos) {
    if (!isSSHScheme(address.substr(0, separator))) return std::nullopt;
    std::string_view authority = address.substr(separator + 3);
    authority = authority.substr(0, authority.find('/'));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    host = authority.substr(0, authority.find(':'));
  } else {
    const auto colon = address.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view before = address.substr(0, colon);
    if (before.find('/') != std::string_view::npos) return std::nullopt;
    if (const auto at = before.rfind('@'); at != std::string_view::npos) before.remove_prefix(at + 1);
    if (before.size() < 2) return std::nullopt;
    host = before;
  }
  if (!isAllowedHost(host)) return std::nullopt;
  return std::string(host);
}

std::vector<ParsedRemote> RemoteReader::parseRemotes(std::string_view configuration) {
  std::vector<std::string> names;
  std::map<std::string, std::string> fetch;
  std::map<std::string, std::string> push;
  std::size_t start = 0;
  while (start < configuration.size()) {
    const auto end = std::min(configuration.find('\n', start), configuration.size());
    const std::string_view line = configuration.substr(start, end - start);
    start = end + 1;
    auto pieces = splitLine(line);
    if (!pieces) continue;
    const std::string_view key = pieces->first;
    const std::string value = text::trimSpaces(pieces->second);
    if (key.substr(0, 7) != "remote.") continue;
    const auto dot = key.rfind('.');
    if (dot == std::string_view::npos || dot <= 6) continue;
    const std::string name(key.substr(7, dot - 7));
    const std::string field = text::lower(key.substr(dot + 1));
    if (name.empty() || value.empty()) continue;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    if (field == "url" && !fetch.contains(name)) fetch[name] = strippingCredentials(value);
    if (field == "pushurl" && !push.contains(name)) push[name] = strippingCredentials(value);
  }
  std::vector<ParsedRemote> remotes;
  for (const auto& name : names) {
    auto found = fetch.find(name);
    if (found == fetch.end()) continue;
    ParsedRemote remote{name, found->second, std::nullopt};
    if (auto pushed = push.find(name); pushed != push.end() && pushed->second != found->second)
      remote.pushURL = pushed->second;
    remotes.push_back(std::move(remote));
  }
  return remotes;
}

Async<std::expected<std::vector<ParsedRemote>, GitFailure>> RemoteReader::remotes(GitRepository repository,
                                                                                 CancelToken token) const {
  return reading(*this, std::move(repository), std::move(token));
}

Async<std::expected<std::vector<ParsedRemote>, GitFailure>> RemoteReader::reading(RemoteReader self,
                                                                                 GitRepository repository,
                                                                                 CancelToken token) {
  GitCommand command = readingCommand({"config", "--get-regexp", "^remote\\..*\\.(url|pushurl)$"}, repository.root,
                                      standardOutputLimit, std::chrono::seconds(10));
  auto output = co_await self.runner_->run(std::move(command), std::move(token));
  if (!output) co_return std::unexpected(gitFailure(output.error()));
  if (output->exitCode == 1) co_return std::vector<ParsedRemote>{};
  if (output->exitCode != 0) co_return std::unexpected(standardExitFailure(*output));
  co_return parseRemotes(output->text());
}

}  // namespace qv::git
