// Folder enumeration and the file browser's name order.
#include "FileService/DirectoryEnumeration.h"

#include <fcntl.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/posix/FileSystemCalls.h"

namespace qv::files {

namespace posix = platform::posix;
namespace EnumerationCase = EnumerationFailureCase;

namespace {

EnumerationFailure enumerationFailure(const FileAccessFailure& failure) {
  if (qv::is<FileAccessFailureCase::missing>(failure)) return EnumerationCase::missing{};
  if (qv::is<FileAccessFailureCase::permissionDenied>(failure)) return EnumerationCase::permissionDenied{};
  if (qv::is<FileAccessFailureCase::outsideWorkspace>(failure)) return EnumerationCase::outsideWorkspace{};
  if (const auto* io = qv::as<FileAccessFailureCase::io>(failure)) {
    if (io->code == ENOTDIR) return EnumerationCase::notDirectory{};
    return EnumerationCase::io{io->code};
  }
  return EnumerationCase::io{-1};
}

DirectoryEntry describe(int folder, const std::string& name) {
  DirectoryEntry entry{name, domain::FileKind::regular, std::nullopt, distantPast, std::nullopt, false};
  auto item = posix::itemStatusAt(folder, name);
  if (!item) return entry;
  const auto mode = item->status.st_mode;
  if (S_ISLNK(mode)) {
    entry.kind = domain::FileKind::symlink;
    entry.isSymbolicLink = true;
  } else if (S_ISDIR(mode)) {
    entry.kind = domain::FileKind::directory;
  }
  if (entry.kind != domain::FileKind::directory) entry.size = static_cast<std::int64_t>(item->status.st_size);
  entry.modifiedAt = timestampOf(item->status.st_mtim);
  if (item->birthTime) entry.createdAt = timestampOf(*item->birthTime);
  return entry;
}

}  // namespace

namespace {

// Collators are not safe for concurrent use; each thread keeps its own.
icu::Collator* nameCollator() {
  thread_local std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::getDefault();
    // en_US_POSIX orders every capital before every small letter; the root order is the sensible one.
    if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
    std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
    made->setStrength(icu::Collator::SECONDARY);
    made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
    return made;
  }();
  return collator.get();
}

// The collation key of a name: comparing keys bytewise is comparing names by the collator.
std::string sortKey(icu::Collator& collator, std::string_view name) {
  const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
  std::string key(64, '\0');
  auto length = collator.getSortKey(text, reinterpret_cast<std::uint8_t*>(key.data()), static_cast<std::int32_t>(key.size()));
  if (length > static_cast<std::int32_t>(key.size())) {
    key.resize(static_cast<std::size_t>(length));
    length = collator.getSortKey(text, reinterpret_cast<std::uint8_t*>(key.data()), length);
  }
  key.resize(static_cast<std::size_t>(std::max(length, 0)));
  return key;
}

}  // namespace

std::weak_ordering compareNames(std::string_view a, std::string_view b) {
  if (auto* collator = nameCollator()) {
    UErrorCode status = U_ZERO_ERROR;
    const auto result = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())),
                                              icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())), status);
    if (U_SUCCESS(status)) {
      if (result == UCOL_LESS) return std::weak_ordering::less;
      if (result == UCOL_GREATER) return std::weak_ordering::greater;
      return std::weak_ordering::equivalent;
    }
  }
  return a < b ? std::weak_ordering::less : a > b ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

void sortEntries(std::vector<DirectoryEntry>& entries) {
  auto* collator = nameCollator();
  if (collator == nullptr) {
    std::stable_sort(entries.begin(), entries.end(), [](const DirectoryEntry& a, const DirectoryEntry& b) {
      const bool aFolder = a.kind == domain::FileKind::directory, bFolder = b.kind == domain::FileKind::directory;
      if (aFolder != bFolder) return aFolder;
      return compareNames(a.name, b.name) == std::weak_ordering::less;
    });
    return;
  }
  // Keys are made once per entry rather than once per comparison.
  struct Keyed {
    bool isFolder;
    std::string key;
    std::size_t index;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (std::size_t index = 0; index < entries.size(); ++index)
    keyed.push_back({entries[index].kind == domain::FileKind::directory, sortKey(*collator, entries[index].name), index});
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.isFolder != b.isFolder) return a.isFolder;
    if (a.key != b.key) return a.key < b.key;
    return a.index < b.index;
  });
  std::vector<DirectoryEntry> sorted;
  sorted.reserve(entries.size());
  for (const auto& item : keyed) sorted.push_back(std::move(entries[item.index]));
  entries = std::move(sorted);
}

std::expected<std::vector<DirectoryEntry>, EnumerationFailure> enumerateDirectory(const FileLocation& location) {
  auto folder = location.open(O_RDONLY | O_DIRECTORY);
  if (!folder) return std::unexpected(enumerationFailure(folder.error()));
  auto items = posix::listDirectory(folder->get());
  if (!items) return std::unexpected(enumerationFailure(classify(items.error())));
  std::vector<DirectoryEntry> entries;
  entries.reserve(items->size());
  for (const auto& item : *items) entries.push_back(describe(folder->get(), item.name));
  sortEntries(entries);
  return entries;
}

}  // namespace qv::files
