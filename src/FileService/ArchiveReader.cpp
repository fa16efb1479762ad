// Archive listing and extraction over libarchive.
#include "FileService/ArchiveReader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <memory>

#include "FileService/ArchiveLibrary.h"
#include "FileService/DirectoryEnumeration.h"
#include "FileService/GitControlNames.h"
#include "FileService/NodeOperations.h"
#include "core/Error.h"
#include "core/Text.h"
#include "platform/posix/FileSystemCalls.h"
#include "platform/posix/SystemCalls.h"

namespace qv::files {

namespace posix = platform::posix;
namespace Case = ArchiveFailureCase;
using domain::FileKind;

namespace {

constexpr std::size_t blockSize = 65536;
constexpr std::size_t dataBufferSize = 262144;
// Links followed while judging one link target, as the kernel allows.
constexpr int linkDepthLimit = 40;

// One open archive: the library handle and the file it reads.
class Handle {
 public:
  static ArchiveResult<std::unique_ptr<Handle>> open(const FileLocation& location) {
    // Without libarchive no archive can be read: the loader's own code for a library it cannot reach.
    if (!libarchive().loaded()) return std::unexpected(Case::io{ELIBACC});
    std::unique_ptr<Handle> handle(new Handle(libarchive().read_new()));
    if (handle->archive_ == nullptr) return std::unexpected(Case::io{12});
    libarchive().read_support_filter_all(handle->archive_);
    libarchive().read_support_format_all(handle->archive_);
    auto file = location.open(O_RDONLY | O_NONBLOCK);
    if (!file) {
      if (qv::is<FileAccessFailureCase::missing>(file.error())) return std::unexpected(Case::missing{});
      return std::unexpected(Case::notAnArchive{});
    }
    // A pipe or a device would block or never end: only regular files are archives.
    auto status = posix::fstat(file->get());
    if (!status || !S_ISREG(status->st_mode)) return std::unexpected(Case::notAnArchive{});
    handle->file_ = std::move(*file);
    if (libarchive().read_open_fd(handle->archive_, handle->file_.get(), blockSize) != ARCHIVE_OK)
      return std::unexpected(Case::notAnArchive{});
    return handle;
  }
  ~Handle() {
    if (archive_ != nullptr) libarchive().read_free(archive_);
  }
  struct archive* get() const { return archive_; }

 private:
  explicit Handle(struct archive* archive) : archive_(archive) {}
  struct archive* archive_;
  posix::UniqueFd file_;
};

struct Header {
  std::optional<ArchiveEntry> entry;
  std::uint16_t permissions = 0;
  std::optional<std::string> symlinkTarget;
};

std::optional<std::string> text(const char* utf8, const char* raw) {
  const char* chosen = utf8 != nullptr ? utf8 : raw;
  if (chosen == nullptr) return std::nullopt;
  return qv::text::sanitizeUtf8(chosen);
}

Header readHeader(struct archive_entry* item) {
  Header header;
  header.permissions = static_cast<std::uint16_t>(libarchive().entry_perm(item));
  header.symlinkTarget = text(libarchive().entry_symlink_utf8(item), libarchive().entry_symlink(item));
  const auto path = text(libarchive().entry_pathname_utf8(item), libarchive().entry_pathname(item));
  if (!path) return header;
  auto components = ArchiveReader::components(*path);
  if (!components) return header;
  if (libarchive().entry_hardlink(item) != nullptr) return header;
  FileKind kind = FileKind::other;
  switch (libarchive().entry_filetype(item) & 0xF000) {
    case 0x8000:
      kind = FileKind::regular;
      break;
    case 0x4000:
      kind = FileKind::directory;
      break;
    case 0xA000:
      kind = FileKind::symlink;
      break;
    default:
      return header;
  }
  ArchiveEntry entry{std::move(*components), kind, std::nullopt, std::nullopt, libarchive().entry_is_encrypted(item) != 0};
  if (kind == FileKind::regular && libarchive().entry_size_is_set(item) != 0)
    entry.size = static_cast<std::int64_t>(libarchive().entry_size(item));
  if (libarchive().entry_mtime_is_set(item) != 0)
    entry.modifiedAt = qv::timestampFromMicroseconds(static_cast<std::int64_t>(libarchive().entry_mtime(item)) * 1'000'000);
  header.entry = std::move(entry);
  return header;
}

// The next header, none at the end of the archive.
ArchiveResult<std::optional<Header>> nextHeader(const Handle& handle) {
  struct archive_entry* item = nullptr;
  const int result = libarchive().read_next_header(handle.get(), &item);
  if (result == ARCHIVE_EOF) return std::optional<Header>();
  if (result < ARCHIVE_WARN || item == nullptr) return std::unexpected(Case::damaged{});
  return std::optional<Header>(readHeader(item));
}

ArchiveFailure fromFileFailure(const FileAccessFailure& failure) {
  if (const auto* io = qv::as<FileAccessFailureCase::io>(failure)) return Case::io{io->code};
  if (qv::is<FileAccessFailureCase::outOfSpace>(failure)) return Case::outOfSpace{};
  return Case::io{-1};
}

ArchiveFailure fromSystemError(const posix::SystemError& error) { return fromFileFailure(classify(error)); }

// Copies the current entry's data into `file`, at most `cap` bytes.
ArchiveResult<std::int64_t> writeData(const Handle& handle, int file, std::int64_t cap, bool overrunIsOutOfSpace) {
  std::vector<std::uint8_t> buffer(dataBufferSize, 0);
  std::int64_t total = 0;
  for (;;) {
    const auto count = libarchive().read_data(handle.get(), buffer.data(), buffer.size());
    if (count == 0) return total;
    if (count < 0) return std::unexpected(Case::damaged{});
    if (count > cap - total) {
      if (overrunIsOutOfSpace) return std::unexpected(Case::outOfSpace{});
      return std::unexpected(Case::tooLarge{cap});
    }
    auto written = posix::writeAll(file, std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(count)));
    if (!written) {
      if (qv::is<FileAccessFailureCase::outOfSpace>(classify(written.error()))) return std::unexpected(Case::outOfSpace{});
      return std::unexpected(Case::io{-1});
    }
    total += count;
  }
}

std::vector<std::string> splitTarget(std::string_view target) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= target.size()) {
    const auto slash = target.find('/', start);
    const auto piece = target.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!piece.empty()) pieces.emplace_back(piece);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return pieces;
}

std::string joined(const std::vector<std::string>& components, std::size_t count) {
  std::string path;
  for (std::size_t index = 0; index < count; ++index) {
    if (!path.empty()) path += '/';
    path += components[index];
  }
  return path.empty() ? std::string(".") : path;
}

// The folder `components` below `destination`, each one made when missing and entered without
// following any link.
ArchiveResult<posix::UniqueFd> makeFolders(int destination, const std::vector<std::string>& components,
                                           std::size_t count) {
  auto folder = posix::openBeneath(destination, ".", O_PATH | O_DIRECTORY);
  if (!folder) return std::unexpected(fromSystemError(folder.error()));
  for (std::size_t index = 0; index < count; ++index) {
    auto made = posix::makeDirectoryAt(folder->get(), components[index], 0755);
    if (!made && made.error().code != EEXIST) return std::unexpected(fromSystemError(made.error()));
    auto inner = posix::openBeneath(folder->get(), components[index], O_PATH | O_DIRECTORY, 0,
                                    posix::Beneath::notFollowingLastLink);
    if (!inner) return std::unexpected(fromSystemError(inner.error()));
    folder = std::move(inner);
  }
  return std::move(*folder);
}

// Whether a proper parent of the entry inside the destination is a symbolic link, shortest first; a
// parent that cannot be examined ends the check.
bool hasLinkedParent(int destination, const std::vector<std::string>& components) {
  for (std::size_t length = 1; length < components.size(); ++length) {
    auto folder = posix::openBeneath(destination, joined(components, length - 1), O_PATH | O_DIRECTORY);
    if (!folder) return false;
    auto status = posix::statAt(folder->get(), components[length - 1]);
    if (!status) return false;
    if (S_ISLNK(status->st_mode)) return true;
  }
  return false;
}

// Whether a link in folder `folder` (components below the destination) with target `target` stays
// inside the destination once every link already in the tree is followed. A ".." after a name that does
// not exist yet is refused: a later entry could make that name a link and move the "..".
class TargetResolver {
 public:
  explicit TargetResolver(int destination) : destination_(destination) {}

  bool staysInside(std::vector<std::string> folder, std::string_view target) {
    stack_ = std::move(folder);
    missing_ = false;
    depth_ = 0;
    return walk(target);
  }

 private:
  bool walk(std::string_view target) {
    if (target.starts_with('/')) return false;
    for (const auto& piece : splitTarget(target)) {
      if (piece == ".") continue;
      if (piece == "..") {
        if (stack_.empty() || missing_) return false;
        stack_.pop_back();
        continue;
      }
      stack_.push_back(piece);
      if (missing_) continue;
      auto folder = posix::openBeneath(destination_, joined(stack_, stack_.size() - 1), O_PATH | O_DIRECTORY);
      auto status = folder ? posix::statAt(folder->get(), piece) : posix::Result<struct ::stat>(std::unexpected(folder.error()));
      if (!status) {
        if (status.error().code != ENOENT) return false;
        missing_ = true;
        continue;
      }
      if (!S_ISLNK(status->st_mode)) continue;
      if (++depth_ > linkDepthLimit) return false;
      auto link = posix::readLinkAt(folder->get(), piece);
      if (!link) return false;
      stack_.pop_back();
      if (!walk(*link)) return false;
    }
    return true;
  }

  int destination_;
  std::vector<std::string> stack_;
  bool missing_ = false;
  int depth_ = 0;
};

constexpr std::array<std::string_view, 26> archiveSuffixes = {
    ".tar.gz", ".tar.bz2", ".tar.xz", ".tar.zst", ".tar.lz", ".tar.Z", ".tgz", ".tbz2", ".tbz",
    ".txz",    ".tzst",    ".zip",    ".tar",     ".gz",     ".bz2",   ".xz",  ".zst", ".7z",
    ".rar",    ".cpio",    ".xar",    ".jar",     ".war",    ".apk",   ".ipa", ".iso"};

bool endsWithIgnoringCase(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) {
                      const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
                      return lower(a) == lower(b);
                    });
}

}  // namespace

ArchiveIndex ArchiveIndex::make(std::string format, const std::vector<ArchiveEntry>& entries, std::int64_t skippedCount) {
  std::map<std::vector<std::string>, ArchiveEntry> nodes;
  for (const auto& entry : entries) {
    for (std::size_t length = 1; length < entry.components.size(); ++length) {
      std::vector<std::string> prefix(entry.components.begin(),
                                      entry.components.begin() + static_cast<std::ptrdiff_t>(length));
      if (!nodes.contains(prefix)) nodes.emplace(prefix, ArchiveEntry{prefix, FileKind::directory, {}, {}, false});
    }
    auto held = nodes.find(entry.components);
    if (held != nodes.end() && entry.kind == FileKind::directory && held->second.kind == FileKind::directory &&
        held->second.modifiedAt)
      continue;
    nodes.insert_or_assign(entry.components, entry);
  }
  ArchiveIndex index;
  index.format = std::move(format);
  index.skippedCount = skippedCount;
  index.folders[{}];
  for (const auto& [components, node] : nodes) {
    std::vector<std::string> parent(components.begin(), components.end() - 1);
    index.folders[parent].push_back(node);
    index.count += 1;
    if (node.kind == FileKind::regular && node.size) {
      const auto size = std::max<std::int64_t>(*node.size, 0);
      index.declaredBytes = size > std::numeric_limits<std::int64_t>::max() - index.declaredBytes
                                ? std::numeric_limits<std::int64_t>::max()
                                : index.declaredBytes + size;
    }
    index.hasEncryptedEntries = index.hasEncryptedEntries || node.isEncrypted;
  }
  for (auto& [folder, children] : index.folders) {
    std::stable_sort(children.begin(), children.end(), [](const ArchiveEntry& a, const ArchiveEntry& b) {
      const bool aFolder = a.kind == FileKind::directory, bFolder = b.kind == FileKind::directory;
      if (aFolder != bFolder) return aFolder;
      return compareNames(a.name(), b.name()) == std::weak_ordering::less;
    });
  }
  return index;
}

const std::vector<ArchiveEntry>* ArchiveIndex::entries(const std::vector<std::string>& folder) const {
  static const std::vector<ArchiveEntry> none;
  const auto found = folders.find(folder);
  if (found != folders.end()) return &found->second;
  return folder.empty() ? &none : nullptr;
}

std::optional<ArchiveEntry> ArchiveIndex::entry(const std::vector<std::string>& components) const {
  if (components.empty()) return std::nullopt;
  const auto* siblings = entries(std::vector<std::string>(components.begin(), components.end() - 1));
  if (siblings == nullptr) return std::nullopt;
  for (const auto& sibling : *siblings)
    if (sibling.components == components) return sibling;
  return std::nullopt;
}

std::optional<std::vector<std::string>> ArchiveReader::components(std::string_view path) {
  std::vector<std::string> pieces;
  for (auto& piece : splitTarget(path)) {
    if (piece == ".") continue;
    if (piece == "..") return std::nullopt;
    pieces.push_back(std::move(piece));
  }
  if (pieces.empty()) return std::nullopt;
  return pieces;
}

ArchiveResult<ArchiveIndex> ArchiveReader::index(const FileLocation& archive, std::int64_t limit) {
  auto handle = QV_TRY(Handle::open(archive));
  std::vector<ArchiveEntry> entries;
  std::int64_t headers = 0, skipped = 0;
  for (;;) {
    auto header = QV_TRY(nextHeader(*handle));
    if (!header) break;
    if (++headers > limit) return std::unexpected(Case::tooManyEntries{limit});
    if (header->entry) {
      entries.push_back(std::move(*header->entry));
    } else {
      ++skipped;
    }
    (void)libarchive().read_data_skip(handle->get());
  }
  const char* format = libarchive().format_name(handle->get());
  return ArchiveIndex::make(format != nullptr ? format : "", entries, skipped);
}

bool ArchiveReader::linkStaysInside(const std::vector<std::string>& link, std::string_view target) {
  if (target.starts_with('/')) return false;
  std::size_t depth = link.empty() ? 0 : link.size() - 1;
  for (const auto& piece : splitTarget(target)) {
    if (piece == ".") continue;
    if (piece == "..") {
      if (depth == 0) return false;
      --depth;
      continue;
    }
    ++depth;
  }
  return true;
}

namespace {

// Git runs what lies in a ".git" folder (hooks, configuration), so an archive that would place anything
// there is refused before anything is written.
ArchiveResult<void> refuseGitControlEntries(const FileLocation& archive) {
  auto handle = QV_TRY(Handle::open(archive));
  for (;;) {
    auto next = QV_TRY(nextHeader(*handle));
    if (!next) return {};
    if (next->entry && holdsGitControlName(next->entry->components)) return std::unexpected(Case::io{EACCES});
    (void)libarchive().read_data_skip(handle->get());
  }
}

}  // namespace

ArchiveResult<ArchiveExtraction> ArchiveReader::extract(const FileLocation& archive, const FileLocation& destination,
                                                        std::int64_t byteLimit, const Progress& progress) {
  QV_TRY_VOID(refuseGitControlEntries(archive));
  auto handle = QV_TRY(Handle::open(archive));
  auto target = destination.open(O_PATH | O_DIRECTORY);
  if (!target) return std::unexpected(fromFileFailure(target.error()));
  const int root = target->get();
  TargetResolver resolver(root);
  ArchiveExtraction counts;
  for (;;) {
    auto next = QV_TRY(nextHeader(*handle));
    if (!next) return counts;
    const Header& header = *next;
    if (!header.entry || hasLinkedParent(root, header.entry->components)) {
      ++counts.skipped;
      (void)libarchive().read_data_skip(handle->get());
      continue;
    }
    const ArchiveEntry& entry = *header.entry;
    const std::vector<std::string> folder(entry.components.begin(), entry.components.end() - 1);
    const std::string& name = entry.components.back();
    switch (entry.kind) {
      case FileKind::symlink: {
        if (!header.symlinkTarget || !linkStaysInside(entry.components, *header.symlinkTarget) ||
            !resolver.staysInside(folder, *header.symlinkTarget)) {
          ++counts.skipped;
          continue;
        }
        auto parent = QV_TRY(makeFolders(root, folder, folder.size()));
        auto made = posix::makeSymbolicLinkAt(*header.symlinkTarget, parent.get(), name);
        if (!made) return std::unexpected(fromSystemError(made.error()));
        ++counts.files;
        break;
      }
      case FileKind::directory: {
        auto made = QV_TRY(makeFolders(root, entry.components, entry.components.size()));
        ++counts.folders;
        break;
      }
      default: {
        if (entry.isEncrypted) return std::unexpected(Case::encrypted{});
        auto parent = QV_TRY(makeFolders(root, folder, folder.size()));
        if (posix::openBeneath(parent.get(), name, O_PATH)) {
          auto removed = removeTree(parent.get(), name);
          if (!removed) return std::unexpected(fromFileFailure(removed.error()));
        }
        auto file = posix::openBeneath(parent.get(), name, O_WRONLY | O_CREAT | O_EXCL, 0600,
                                       posix::Beneath::notFollowingLastLink);
        if (!file) return std::unexpected(Case::io{-1});
        const std::int64_t remaining = byteLimit - counts.bytes;
        const bool fits = entry.size && *entry.size <= remaining;
        auto written = QV_TRY(writeData(*handle, file->get(), fits ? *entry.size : remaining, !fits));
        counts.bytes += written;
        ++counts.files;
        const mode_t mode = (header.permissions & 0111) != 0 ? 0755 : 0644;
        if (auto changed = posix::fchmod(file->get(), mode); !changed)
          return std::unexpected(fromSystemError(changed.error()));
        if (entry.modifiedAt) {
          const auto micro = qv::microsecondsSince1970(*entry.modifiedAt);
          (void)posix::setModificationTime(file->get(), ::timespec{micro / 1'000'000, 0});
        }
        break;
      }
    }
    if (progress && !progress(counts.bytes)) return std::unexpected(Case::io{89});
  }
}

ArchiveResult<void> ArchiveReader::extractEntry(const std::vector<std::string>& components,
                                                const FileLocation& archive, const FileLocation& destination,
                                                std::int64_t byteLimit) {
  auto handle = QV_TRY(Handle::open(archive));
  for (;;) {
    auto next = QV_TRY(nextHeader(*handle));
    if (!next) return std::unexpected(Case::missing{});
    const auto& entry = next->entry;
    if (!entry || entry->components != components) {
      (void)libarchive().read_data_skip(handle->get());
      continue;
    }
    if (entry->kind != FileKind::regular) return std::unexpected(Case::missing{});
    if (entry->isEncrypted) return std::unexpected(Case::encrypted{});
    if (entry->size && *entry->size > byteLimit) return std::unexpected(Case::tooLarge{byteLimit});
    auto parent = destination.openParentForChange();
    if (!parent) return std::unexpected(Case::io{-1});
    auto file = posix::openBeneath(parent->folder.get(), parent->name, O_WRONLY | O_CREAT | O_TRUNC, 0600,
                                   posix::Beneath::notFollowingLastLink);
    if (!file) return std::unexpected(Case::io{-1});
    auto written = writeData(*handle, file->get(), entry->size ? *entry->size : byteLimit, false);
    if (!written) {
      (void)posix::unlinkAt(parent->folder.get(), parent->name);
      return std::unexpected(written.error());
    }
    return {};
  }
}

std::string ArchiveReader::libraryVersion() { return libarchive().loaded() ? libarchive().version_string() : ""; }

std::string ArchiveNaming::folderName(std::string_view archiveName, std::int64_t attempt) {
  std::string base;
  for (const auto suffix : archiveSuffixes) {
    if (qv::text::graphemeCount(suffix) < qv::text::graphemeCount(archiveName) &&
        endsWithIgnoringCase(archiveName, suffix)) {
      base = std::string(archiveName.substr(0, archiveName.size() - suffix.size()));
      break;
    }
  }
  if (base.empty()) base = std::string(archiveName) + " folder";
  if (attempt >= 2) base += " " + std::to_string(attempt);
  return base;
}

}  // namespace qv::files
