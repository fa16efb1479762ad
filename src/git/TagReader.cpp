// Tag listings, the twenty-field detail records, and the comparison with a remote's tag list.
#include "git/TagReader.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/Text.h"
#include "git/HistoryReader.h"
#include "git/SyncRunner.h"

namespace qv::git {

using concurrency::Async;
using concurrency::CancelToken;

namespace {

GitCommand tagCommand(std::vector<std::string> arguments, std::string root) {
  return readingCommand(std::move(arguments), std::move(root), standardOutputLimit, std::chrono::seconds(60));
}

Async<std::expected<GitOutput, GitFailure>> tagRun(std::shared_ptr<GitRunner> runner, std::vector<std::string> arguments,
                                                   std::string root, CancelToken token) {
  GitCommand command = tagCommand(std::move(arguments), std::move(root));
  auto output = co_await runner->run(std::move(command), std::move(token));
  if (!output) co_return std::unexpected(gitFailure(output.error()));
  if (output->exitCode != 0) co_return std::unexpected(standardExitFailure(*output));
  co_return std::move(*output);
}

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = std::min(text.find('\n', start), text.size());
    if (end > start) result.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

Async<std::expected<std::vector<std::string>, GitFailure>> listNames(std::shared_ptr<GitRunner> runner,
                                                                     std::string root, CancelToken token) {
  std::vector<std::string> arguments = {"for-each-ref", "--sort=refname", "--sort=-creatordate", "--format=%(refname)",
                                        "refs/tags"};
  QV_CO_TRY(auto output, co_await tagRun(std::move(runner), std::move(arguments), std::move(root), std::move(token)));
  co_return TagReader::parseTagNames(output.text());
}

Async<std::expected<ParsedTagPage, GitFailure>> paging(std::shared_ptr<GitRunner> runner,
                                                       std::optional<std::string> query, std::int64_t limit,
                                                       std::int64_t offset, std::string root, CancelToken token) {
  QV_CO_TRY(auto names, co_await listNames(runner, root, token));
  std::vector<std::string> kept;
  const std::string needle = query ? text::lower(text::trimSpacesAndNewlines(*query)) : std::string();
  for (auto& name : names)
    if (needle.empty() || text::lower(name).find(needle) != std::string::npos) kept.push_back(std::move(name));
  ParsedTagPage page;
  page.totalCount = static_cast<std::int64_t>(kept.size());
  const std::int64_t size = std::clamp<std::int64_t>(limit, 1, 200);
  const std::int64_t start = std::clamp<std::int64_t>(offset, 0, page.totalCount);
  const std::int64_t end = std::min(start + size, page.totalCount);
  if (start + size < page.totalCount) page.nextOffset = start + size;
  if (start >= end) co_return page;
  const std::vector<std::string> window(kept.begin() + start, kept.begin() + end);
  auto arguments = TagReader::detailArguments(window);
  QV_CO_TRY(auto details, co_await tagRun(runner, std::move(arguments), root, std::move(token)));
  std::map<std::string, ParsedTag> byName;
  for (auto& tag : TagReader::parseTags(details.standardOutput)) byName.emplace(tag.name, std::move(tag));
  for (const auto& name : window)
    if (auto found = byName.find(name); found != byName.end()) page.tags.push_back(found->second);
  co_return page;
}

Async<std::expected<ParsedRemoteTags, GitFailure>> comparing(std::shared_ptr<GitRunner> runner,
                                                             std::optional<std::string> remote, std::string root,
                                                             CancelToken token) {
  std::vector<std::string> listRemotes = {"remote"};
  QV_CO_TRY(const auto configured, co_await tagRun(runner, std::move(listRemotes), root, token));
  const auto remotes = lines(configured.text());
  std::string chosen;
  if (remote) {
    if (std::find(remotes.begin(), remotes.end(), *remote) == remotes.end())
      co_return std::unexpected(GitFailureCase::unknownRemote{*remote});
    chosen = *remote;
  } else if (std::find(remotes.begin(), remotes.end(), "origin") != remotes.end()) {
    chosen = "origin";
  } else if (!remotes.empty()) {
    chosen = remotes.front();
  } else {
    co_return ParsedRemoteTags{};
  }
  // A configured name can still read as an option; it must never reach git as one.
  if (chosen.starts_with('-')) co_return std::unexpected(GitFailureCase::unknownRemote{chosen});
  GitCommand listing = tagCommand({"ls-remote", "--tags", "--refs", chosen}, root);
  listing.exchangesWithRemote = true;
  auto output = co_await runner->run(std::move(listing), token);
  if (!output) co_return std::unexpected(gitFailure(output.error()));
  if (output->exitCode != 0) {
    if (SyncRunner::isRefusedTransport(output->standardError))
      co_return std::unexpected(GitFailureCase::unknownRemote{chosen});
    if (SyncRunner::isAuthenticationFailure(output->standardError))
      co_return std::unexpected(GitFailureCase::authenticationRequired{chosen});
    if (auto code = SyncRunner::rejectionCode(output->standardError))
      co_return std::unexpected(GitFailureCase::remoteRejected{*code});
    co_return std::unexpected(GitFailureCase::commandFailed{output->exitCode});
  }
  auto remoteTags = TagReader::parseRemoteTags(output->text());
  QV_CO_TRY(auto local, co_await listNames(runner, root, std::move(token)));
  co_return TagReader::compare(chosen, std::move(remoteTags), local);
}

}  // namespace

TagReader::TagReader(std::shared_ptr<GitRunner> runner) : runner_(std::move(runner)) {}

std::vector<std::string> TagReader::parseTagNames(std::string_view output) {
  std::vector<std::string> names;
  for (auto& line : lines(output))
    if (line.starts_with("refs/tags/")) names.push_back(line.substr(10));
  return names;
}

std::vector<std::string> TagReader::detailArguments(const std::vector<std::string>& names) {
  static constexpr std::string_view fields[] = {
      "%(refname)",           "%(objecttype)",          "%(objectname)",
      "%(*objecttype)",       "%(*objectname)",         "%(taggername)",
      "%(taggeremail)",       "%(taggerdate:iso-strict)", "%(authorname)",
      "%(authoremail)",       "%(authordate:iso-strict)", "%(committerdate:iso-strict)",
      "%(*authorname)",       "%(*authoremail)",        "%(*authordate:iso-strict)",
      "%(*committerdate:iso-strict)", "%(*subject)",    "%(contents:signature)",
      "%(contents:subject)",  "%(contents:body)"};
  std::string format = "--format=";
  for (std::size_t index = 0; index < std::size(fields); ++index) {
    if (index > 0) format += "%1f";
    format += fields[index];
  }
  format += "%00";
  std::vector<std::string> arguments = {"for-each-ref", format};
  for (const auto& name : names) arguments.push_back("refs/tags/" + name);
  return arguments;
}

std::optional<std::string> TagReader::cleanedEmail(std::string_view text) {
  std::string email = text::trimSpaces(text);
  if (email.starts_with('<')) email.erase(0, 1);
  if (email.ends_with('>')) email.pop_back();
  if (email.empty()) return std::nullopt;
  return email;
}

std::pair<std::string, bool> TagReader::truncated(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return {text, false};
  std::size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return {text.substr(0, cut), true};
}

std::optional<ParsedTag> TagReader::parseTagRecord(std::string_view record) {
  if (record.starts_with('\n')) record.remove_prefix(1);
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const auto end = record.find('\x1F', start);
    fields.push_back(record.substr(start, end == std::string_view::npos ? record.npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (fields.size() < 20 || !fields[0].starts_with("refs/tags/")) return std::nullopt;
  ParsedTag tag;
  tag.name = std::string(fields[0].substr(10));
  tag.isAnnotated = fields[1] == "tag";
  tag.targetType = std::string(tag.isAnnotated ? fields[3] : fields[1]);
  tag.target = std::string(tag.isAnnotated ? fields[4] : fields[2]);
  auto date = [](std::string_view field) { return parseInternetDateTime(text::trimSpacesAndNewlines(field)); };
  if (tag.targetType == "commit" && !tag.target.empty()) {
    const std::size_t name = tag.isAnnotated ? 12 : 8;
    const auto authorDate = date(fields[name + 2]);
    const auto committerDate = date(fields[name + 3]);
    if (authorDate && committerDate)
      tag.commit = ParsedTagCommit{tag.target, std::string(fields[tag.isAnnotated ? 16 : 18]), std::string(fields[name]),
                                   cleanedEmail(fields[name + 1]).value_or(""), *authorDate, *committerDate};
  }
  if (!tag.isAnnotated) return tag;
  std::string body;
  for (std::size_t index = 19; index < fields.size(); ++index) {
    if (index > 19) body += '\x1F';
    body += fields[index];
  }
  const std::string subject = text::trimSpacesAndNewlines(fields[18]);
  body = text::trimSpacesAndNewlines(body);
  auto [message, cut] = truncated(body.empty() ? subject : subject + "\n\n" + body, messageLimit);
  tag.message = std::move(message);
  tag.isMessageTruncated = cut;
  if (!fields[5].empty()) tag.taggerName = std::string(fields[5]);
  tag.taggerEmail = cleanedEmail(fields[6]);
  tag.taggerDate = date(fields[7]);
  tag.isSigned = !text::trimSpacesAndNewlines(fields[17]).empty();
  return tag;
}

std::vector<ParsedTag> TagReader::parseTags(std::span<const std::uint8_t> output) {
  std::vector<ParsedTag> tags;
  const std::string_view bytes(reinterpret_cast<const char*>(output.data()), output.size());
  std::size_t start = 0;
  while (start < bytes.size()) {
    const auto end = std::min(bytes.find('\0', start), bytes.size());
    if (end > start)
      if (auto tag = parseTagRecord(text::sanitizeUtf8(bytes.substr(start, end - start)))) tags.push_back(std::move(*tag));
    start = end + 1;
  }
  return tags;
}

std::vector<ParsedRemoteTag> TagReader::parseRemoteTags(std::string_view output) {
  std::vector<ParsedRemoteTag> tags;
  for (const auto& line : lines(output)) {
    std::string_view rest = line;
    while (rest.starts_with('\t')) rest.remove_prefix(1);
    const auto tab = rest.find('\t');
    if (tab == std::string_view::npos) continue;
    const std::string_view object = rest.substr(0, tab);
    const std::string_view reference = rest.substr(tab + 1);
    if (object.empty() || reference.empty() || !reference.starts_with("refs/tags/")) continue;
    tags.push_back(ParsedRemoteTag{std::string(reference.substr(10)), std::string(object)});
  }
  return tags;
}

ParsedRemoteTags TagReader::compare(std::string remote, std::vector<ParsedRemoteTag> remoteTags,
                                    const std::vector<std::string>& localNames) {
  ParsedRemoteTags result;
  result.remote = std::move(remote);
  result.remoteCount = static_cast<std::int64_t>(remoteTags.size());
  const std::set<std::string> local(localNames.begin(), localNames.end());
  std::set<std::string> remoteNames;
  for (auto& tag : remoteTags) {
    remoteNames.insert(tag.name);
    if (!local.contains(tag.name)) result.remoteOnly.push_back(std::move(tag));
  }
  // Newest-looking first, the way a file browser orders names: release-2.0, release-1.10, release-1.9.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  if (U_SUCCESS(status)) {
    collator->setStrength(icu::Collator::SECONDARY);
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  }
  std::stable_sort(result.remoteOnly.begin(), result.remoteOnly.end(),
                   [&](const ParsedRemoteTag& a, const ParsedRemoteTag& b) {
                     if (!collator || U_FAILURE(status)) return a.name > b.name;
                     UErrorCode compared = U_ZERO_ERROR;
                     return collator->compareUTF8(a.name, b.name, compared) == UCOL_GREATER;
                   });
  for (const auto& name : localNames)
    if (!remoteNames.contains(name)) result.localOnly.push_back(name);
  return result;
}

Async<std::expected<ParsedTagPage, GitFailure>> TagReader::tags(std::optional<std::string> query, std::int64_t limit,
                                                                std::int64_t offset, GitRepository repository,
                                                                CancelToken token) const {
  return paging(runner_, std::move(query), limit, offset, std::move(repository.root), std::move(token));
}

Async<std::expected<ParsedRemoteTags, GitFailure>> TagReader::remoteTags(std::optional<std::string> remote,
                                                                         GitRepository repository,
                                                                         CancelToken token) const {
  return comparing(runner_, std::move(remote), std::move(repository.root), std::move(token));
}

Async<std::expected<std::vector<std::string>, GitFailure>> TagReader::names(GitRepository repository,
                                                                           CancelToken token) const {
  return listNames(runner_, std::move(repository.root), std::move(token));
}

}  // namespace qv::git
