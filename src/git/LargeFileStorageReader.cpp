// git-lfs's version and JSON listing, and the lfs patterns of the attributes files.
#include "git/LargeFileStorageReader.h"

#include <nlohmann/json.hpp>


#include "core/Integers.h"
#include "core/Text.h"
#include "platform/posix/SystemCalls.h"

namespace qv::git {

using concurrency::Async;
using concurrency::CancelToken;

namespace {

GitCommand lfsCommand(std::vector<std::string> arguments, const std::string& repository) {
  return readingCommand(std::move(arguments), repository, standardOutputLimit, std::chrono::seconds(60));
}

std::optional<std::string> readUtf8(const std::string& path) {
  auto text = platform::posix::readWholeFile(path);
  if (!text || !text::isValidUtf8(*text)) return std::nullopt;
  return std::move(*text);
}

}  // namespace

LargeFileStorageReader::LargeFileStorageReader(std::shared_ptr<GitRunner> runner, Contents contents)
    : runner_(std::move(runner)), contents_(contents ? std::move(contents) : Contents(readUtf8)) {}

std::optional<std::vector<ParsedLFSObject>> LargeFileStorageReader::parseListing(std::string_view json) {
  const auto document = nlohmann::json::parse(json, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  std::vector<ParsedLFSObject> objects;
  const auto files = document.find("files");
  if (files == document.end() || files->is_null()) return objects;
  if (!files->is_array()) return std::nullopt;
  for (const auto& entry : *files) {
    if (!entry.is_object()) return std::nullopt;
    const auto name = entry.find("name");
    const auto size = entry.find("size");
    if (name == entry.end() || !name->is_string()) return std::nullopt;
    if (size == entry.end() || !(size->is_number_integer())) return std::nullopt;
    // An unsigned count beyond the signed range does not fit.
    if (size->is_number_unsigned() && size->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return std::nullopt;
    ParsedLFSObject object;
    object.path = name->get<std::string>();
    object.size = size->get<std::int64_t>();
    if (const auto oid = entry.find("oid"); oid != entry.end() && !oid->is_null()) {
      if (!oid->is_string()) return std::nullopt;
      object.objectID = oid->get<std::string>();
    }
    if (const auto downloaded = entry.find("downloaded"); downloaded != entry.end() && !downloaded->is_null()) {
      if (!downloaded->is_boolean()) return std::nullopt;
      object.isDownloaded = downloaded->get<bool>();
    }
    objects.push_back(std::move(object));
  }
  return objects;
}

std::vector<std::string> LargeFileStorageReader::parsePatterns(std::string_view attributes) {
  std::vector<std::string> patterns;
  std::size_t start = 0;
  while (start < attributes.size()) {
    const auto end = std::min(attributes.find('\n', start), attributes.size());
    std::string_view line = attributes.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r' && end < attributes.size()) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#' || line.find("filter=lfs") == std::string_view::npos) continue;
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    const auto space = line.find(' ');
    const auto pattern = line.substr(0, space);
    if (!pattern.empty()) patterns.emplace_back(pattern);
  }
  return patterns;
}

Async<std::expected<ParsedLFSStorage, GitFailure>> LargeFileStorageReader::read(std::string repository,
                                                                               CancelToken token) const {
  return reading(*this, std::move(repository), std::move(token));
}

Async<std::expected<ParsedLFSStorage, GitFailure>> LargeFileStorageReader::reading(LargeFileStorageReader self,
                                                                                  std::string repository,
                                                                                  CancelToken token) {
  GitCommand versionCommand = lfsCommand({"lfs", "version"}, repository);
  auto version = co_await self.runner_->run(std::move(versionCommand), token);
  if (!version) co_return std::unexpected(gitFailure(version.error()));
  if (version->exitCode != 0) co_return ParsedLFSStorage{};
  std::string text = version->text();
  std::string first;
  {
    std::size_t start = 0;
    while (start < text.size() && text[start] == ' ') ++start;
    first = text.substr(start, text.find(' ', start) - start);
  }
  if (first.starts_with("git-lfs/")) first.erase(0, 8);
  if (first.empty()) co_return ParsedLFSStorage{};

  ParsedLFSStorage storage;
  storage.version = first;

  GitCommand listingCommand = lfsCommand({"lfs", "ls-files", "--json"}, repository);
  auto listing = co_await self.runner_->run(std::move(listingCommand), token);
  if (!listing) co_return std::unexpected(gitFailure(listing.error()));
  std::vector<ParsedLFSObject> objects;
  if (listing->exitCode == 0)
    if (auto parsed = parseListing(listing->standardOutput.asText())) objects = std::move(*parsed);

  // The one intended glob: attributes files in every folder.
  GitCommand attributesCommand = lfsCommand({"ls-files", "-z", "--", "*.gitattributes"}, repository);
  auto attributes = co_await self.runner_->run(std::move(attributesCommand), token);
  if (!attributes) co_return std::unexpected(gitFailure(attributes.error()));
  if (attributes->exitCode == 0) {
    const std::string_view bytes = attributes->standardOutput.asText();
    std::size_t start = 0;
    std::size_t read = 0;
    while (start < bytes.size() && read < attributesFileLimit) {
      const auto end = std::min(bytes.find('\0', start), bytes.size());
      const std::string path = text::sanitizeUtf8(bytes.substr(start, end - start));
      start = end + 1;
      if (path.empty()) continue;
      ++read;
      const auto contents = self.contents_(repository + "/" + path);
      if (!contents) continue;
      for (auto& pattern : parsePatterns(*contents))
        if (std::find(storage.patterns.begin(), storage.patterns.end(), pattern) == storage.patterns.end())
          storage.patterns.push_back(std::move(pattern));
    }
  }

  for (const auto& object : objects) {
    ++storage.totalCount;
    storage.totalSize = saturatingAdd(storage.totalSize, object.size);
    if (object.isDownloaded) storage.downloadedSize = saturatingAdd(storage.downloadedSize, object.size);
  }
  if (objects.size() > objectLimit) objects.resize(objectLimit);
  storage.objects = std::move(objects);
  co_return storage;
}

}  // namespace qv::git
