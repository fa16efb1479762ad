// Every header of an update archive is judged before anything is written; the writing itself is the
// file service's, which makes each item beneath the destination's descriptor.
#include "AgentCore/updates/BundleArchive.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <vector>

#include "FileService/ArchiveLibrary.h"
#include "FileService/ArchiveReader.h"
#include "FileService/RootFolder.h"
#include "platform/posix/SystemCalls.h"

namespace qv::agent {

namespace {

struct ArchiveCloser {
  void operator()(struct archive* handle) const { files::libarchive().read_free(handle); }
};
using ArchiveHandle = std::unique_ptr<struct archive, ArchiveCloser>;

std::string entryPath(struct archive_entry* item) {
  const char* path = files::libarchive().entry_pathname_utf8(item);
  if (path == nullptr) path = files::libarchive().entry_pathname(item);
  return path == nullptr ? std::string() : std::string(path);
}

// The refusal of one header, none when it may be written.
std::optional<std::string> judge(struct archive_entry* item) {
  const auto path = entryPath(item);
  const auto components = files::ArchiveReader::components(path);
  if (path.starts_with('/') || !components) return "\"" + path + "\" leaves the bundle";
  if (files::libarchive().entry_hardlink(item) != nullptr) return "\"" + path + "\" is a hard link";
  const auto type = files::libarchive().entry_filetype(item);
  if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
    return "\"" + path + "\" is not a file, folder or link";
  if ((files::libarchive().entry_perm(item) & (S_ISUID | S_ISGID | S_ISVTX)) != 0)
    return "\"" + path + "\" has a set-id or sticky bit";
  if (type == AE_IFLNK) {
    const char* target = files::libarchive().entry_symlink(item);
    if (target == nullptr || !files::ArchiveReader::linkStaysInside(*components, target))
      return "\"" + path + "\" is a link leaving the bundle";
  }
  return std::nullopt;
}

std::expected<void, std::string> judgeAll(const std::filesystem::path& archive, std::int64_t entryCap,
                                          std::int64_t byteCap) {
  auto file = platform::posix::open(archive, O_RDONLY | O_CLOEXEC);
  if (!file) return std::unexpected("the archive cannot be opened");
  if (!files::libarchive().loaded())
    return std::unexpected("the archive cannot be read (" + files::libarchive().failure + ")");
  ArchiveHandle handle(files::libarchive().read_new());
  if (!handle) return std::unexpected("the archive cannot be read");
  files::libarchive().read_support_filter_all(handle.get());
  files::libarchive().read_support_format_all(handle.get());
  if (files::libarchive().read_open_fd(handle.get(), file->get(), 65536) != ARCHIVE_OK)
    return std::unexpected("the file is not an archive");
  std::int64_t entries = 0;
  std::int64_t bytes = 0;
  for (;;) {
    struct archive_entry* item = nullptr;
    const int result = files::libarchive().read_next_header(handle.get(), &item);
    if (result == ARCHIVE_EOF) break;
    if (result < ARCHIVE_WARN || item == nullptr) return std::unexpected("the archive is damaged");
    if (++entries > entryCap)
      return std::unexpected("the archive holds more than " + std::to_string(entryCap) + " entries");
    if (auto refusal = judge(item)) return std::unexpected(std::move(*refusal));
    if (files::libarchive().entry_size_is_set(item) != 0) bytes += files::libarchive().entry_size(item);
    if (bytes > byteCap)
      return std::unexpected("the archive unpacks to more than " + std::to_string(byteCap) + " bytes");
  }
  if (entries == 0) return std::unexpected("the archive is empty");
  return {};
}

}  // namespace

std::expected<void, std::string> BundleArchive::unpack(const std::filesystem::path& archive,
                                                       const std::filesystem::path& destination,
                                                       std::int64_t entries, std::int64_t bytes) {
  auto judged = judgeAll(archive, entries, bytes);
  if (!judged) return judged;
  auto archiveFolder = files::RootFolder::open(archive.parent_path());
  auto destinationFolder = files::RootFolder::open(destination);
  if (!archiveFolder || !destinationFolder) return std::unexpected("the staging folder cannot be opened");
  const files::FileLocation source{*archiveFolder, {archive.filename().string()}};
  const files::FileLocation target{*destinationFolder, {}};
  // The headers were judged; the sizes are held again as the data is written.
  const auto extracted =
      files::ArchiveReader::extract(source, target, bytes, [](std::int64_t) { return true; });
  if (!extracted) return std::unexpected("the archive could not be unpacked");
  if (extracted->skipped > 0) return std::unexpected("an entry of the archive was refused");
  return {};
}

}  // namespace qv::agent
