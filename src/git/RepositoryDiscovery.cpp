// The discovery walk, ".git" files, HEAD and the order a file browser shows folders in.
#include "git/RepositoryDiscovery.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "core/Text.h"
#include "platform/posix/SystemCalls.h"

namespace qv::git {

namespace {

class PosixFileManager final : public DiscoveryFileManager {
 public:
  std::optional<bool> isFolder(const std::string& path) const override {
    const auto status = platform::posix::stat(path);
    if (!status) return std::nullopt;
    return S_ISDIR(status->st_mode);
  }

  std::optional<std::string> readText(const std::string& path) const override {
    auto text = platform::posix::readWholeFile(path);
    if (!text || !text::isValidUtf8(*text)) return std::nullopt;
    return std::move(*text);
  }

  std::optional<std::vector<Entry>> visibleEntries(const std::string& folder) const override {
    const auto listed = platform::posix::listDirectory(folder);
    if (!listed) return std::nullopt;
    std::vector<Entry> entries;
    for (const auto& item : *listed) {
      if (item.name.empty() || item.name.front() == '.') continue;
      entries.push_back(Entry{item.name, S_ISDIR(item.status.st_mode), S_ISLNK(item.status.st_mode)});
    }
    return entries;
  }
};

std::string joined(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Lexically normal, without a trailing slash (the root stays "/").
std::string standardised(const std::string& path) {
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

std::string lastComponent(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Case-insensitive with digits compared as numbers: a, B, c9, c10.
class BrowserOrder {
 public:
  BrowserOrder() {
    UErrorCode status = U_ZERO_ERROR;
    collator_.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
      collator_.reset();
      return;
    }
    collator_->setStrength(icu::Collator::SECONDARY);
    collator_->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  }
  bool operator()(const std::string& a, const std::string& b) const {
    if (!collator_) return a < b;
    UErrorCode status = U_ZERO_ERROR;
    return collator_->compareUTF8(a, b, status) == UCOL_LESS;
  }

 private:
  std::unique_ptr<icu::Collator> collator_;
};

}  // namespace

std::shared_ptr<const DiscoveryFileManager> DiscoveryFileManager::posix() {
  static const auto shared = std::make_shared<const PosixFileManager>();
  return shared;
}

std::string DiscoveredRepository::name() const {
  return lastComponent(root);
}

RepositoryDiscovery::Limits RepositoryDiscovery::Limits::standard() {
  return Limits{4, {"node_modules", "Pods", "Carthage", "vendor", ".build", "build", "DerivedData", ".swiftpm"}};
}

RepositoryDiscovery::RepositoryDiscovery(Limits limits, std::shared_ptr<concurrency::BlockingIOExecutor> executor,
                                         std::shared_ptr<const DiscoveryFileManager> fileManager)
    : limits_(std::move(limits)), executor_(std::move(executor)), fileManager_(std::move(fileManager)) {}

std::optional<std::string> RepositoryDiscovery::gitDirectory(const std::string& folder,
                                                             const DiscoveryFileManager& fileManager) {
  const std::string dotGit = joined(folder, ".git");
  const auto isFolder = fileManager.isFolder(dotGit);
  if (!isFolder) return std::nullopt;
  if (*isFolder) return dotGit;
  const auto contents = fileManager.readText(dotGit);
  if (!contents) return std::nullopt;
  const std::string trimmed = text::trimSpacesAndNewlines(*contents);
  // The text after the first colon ("gitdir: <path>"); a file with nothing after it points nowhere.
  std::string value = trimmed;
  const auto colon = trimmed.find(':');
  if (colon != std::string::npos) value = trimmed.substr(colon + 1);
  value = text::trimSpaces(value);
  if (value.empty()) return std::nullopt;
  if (value.front() == '/') return standardised(value);
  return standardised(joined(folder, value));
}

RepositoryDiscovery::Head RepositoryDiscovery::branch(const std::string& gitDirectory,
                                                      const DiscoveryFileManager& fileManager) {
  const auto contents = fileManager.readText(joined(gitDirectory, "HEAD"));
  if (!contents) return Head{};
  const std::string trimmed = text::trimSpacesAndNewlines(*contents);
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start < trimmed.size()) {
    const auto space = std::min(trimmed.find(' ', start), trimmed.size());
    if (space > start) pieces.push_back(trimmed.substr(start, space - start));
    start = space + 1;
  }
  if (pieces.empty() || trimmed.rfind("ref:", 0) != 0) return Head{};
  const std::string& reference = pieces.back();
  constexpr std::string_view heads = "refs/heads/";
  if (reference.rfind(heads, 0) == 0) return Head{reference.substr(heads.size())};
  return Head{reference};
}

std::vector<std::string> RepositoryDiscovery::subfolders(const std::string& folder,
                                                         const std::set<std::string>& excluding,
                                                         const DiscoveryFileManager& fileManager) {
  const auto entries = fileManager.visibleEntries(folder);
  if (!entries) return {};
  std::vector<std::string> names;
  for (const auto& entry : *entries) {
    if (excluding.contains(entry.name) || entry.isSymbolicLink || !entry.isDirectory) continue;
    names.push_back(entry.name);
  }
  const BrowserOrder order;
  std::stable_sort(names.begin(), names.end(), std::cref(order));
  std::vector<std::string> folders;
  folders.reserve(names.size());
  for (const auto& name : names) folders.push_back(joined(folder, name));
  return folders;
}

std::vector<DiscoveredRepository> RepositoryDiscovery::walk(const std::string& start, const Limits& limits,
                                                            const DiscoveryFileManager& fileManager) {
  std::vector<DiscoveredRepository> found;
  std::vector<std::pair<std::string, std::vector<std::string>>> level = {{start, {}}};
  while (!level.empty()) {
    std::vector<std::pair<std::string, std::vector<std::string>>> next;
    for (auto& [folder, components] : level) {
      if (auto directory = gitDirectory(folder, fileManager)) {
        found.push_back(DiscoveredRepository{folder, components, branch(*directory, fileManager).name});
        continue;
      }
      if (static_cast<std::int64_t>(components.size()) >= limits.maximumDepth) continue;
      for (auto& subfolder : subfolders(folder, limits.excludedNames, fileManager)) {
        auto extended = components;
        extended.push_back(lastComponent(subfolder));
        next.emplace_back(std::move(subfolder), std::move(extended));
      }
    }
    level = std::move(next);
  }
  return found;
}

std::optional<RepositoryDiscovery::Enclosing> RepositoryDiscovery::enclosing(const std::string& path,
                                                                             const DiscoveryFileManager& fileManager) {
  std::string folder = standardised(path);
  for (;;) {
    if (auto directory = gitDirectory(folder, fileManager)) return Enclosing{folder, branch(*directory, fileManager)};
    const std::string parent = standardised(std::filesystem::path(folder).parent_path().string());
    if (parent == folder || parent.empty()) return std::nullopt;
    folder = parent;
  }
}

concurrency::Async<std::vector<DiscoveredRepository>> RepositoryDiscovery::repositories(
    std::string folder, concurrency::CancelToken token) const {
  return walking(*this, std::move(folder), std::move(token));
}

concurrency::Async<std::vector<DiscoveredRepository>> RepositoryDiscovery::walking(RepositoryDiscovery self,
                                                                                   std::string folder,
                                                                                   concurrency::CancelToken token) {
  auto job = [folder = std::move(folder), limits = self.limits_, fileManager = self.fileManager_] {
    return walk(folder, limits, *fileManager);
  };
  auto result = co_await self.executor_->run(std::move(job), std::move(token));
  if (!result) co_return std::vector<DiscoveredRepository>{};
  co_return std::move(*result);
}

}  // namespace qv::git
