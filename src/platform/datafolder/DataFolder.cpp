// Data folder location and atomic, private file writes.
#include "platform/datafolder/DataFolder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#include "platform/posix/FileSystemCalls.h"
#include "platform/posix/SystemCalls.h"

namespace qv::platform {

std::optional<std::string> processEnvironment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<DataFolder> DataFolder::locate(const EnvironmentReading& environment) {
  if (auto dataHome = environment("XDG_DATA_HOME");
      dataHome && !dataHome->empty() && dataHome->front() == '/')
    return DataFolder(std::filesystem::path(*dataHome) / folderName);
  auto home = environment("HOME");
  if (!home || home->empty() || home->front() != '/') return std::nullopt;
  return DataFolder(std::filesystem::path(*home) / ".local" / "share" / folderName);
}

posix::Result<void> DataFolder::ensureExists() const {
  return ensurePrivateDirectory(path_);
}

posix::Result<void> ensurePrivateDirectory(const std::filesystem::path& directory) {
  auto isDirectory = [](const std::filesystem::path& path) {
    auto status = posix::stat(path);
    return status && S_ISDIR(status->st_mode);
  };
  std::vector<std::filesystem::path> missing;
  for (auto current = directory; !current.empty(); current = current.parent_path()) {
    if (isDirectory(current)) break;
    missing.push_back(current);
    if (current == current.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    auto made = posix::mkdir(*it, 0700);
    if (!made && made.error().code != EEXIST) return made;
  }
  const auto status = QV_TRY(posix::stat(directory));
  if (!S_ISDIR(status.st_mode)) return std::unexpected(posix::SystemError{ENOTDIR, "stat"});
  return {};
}

namespace {

// Writes `bytes` to a new temporary file beside `file`, flushed and closed; returns its path.
posix::Result<std::filesystem::path> writeTemporarySibling(const std::filesystem::path& file,
                                                           std::span<const std::uint8_t> bytes, unsigned mode) {
  auto temporary = QV_TRY(
      posix::makeTemporaryFile((file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string()));
  auto written = [&]() -> posix::Result<void> {
    QV_TRY_VOID(posix::fchmod(temporary.descriptor.get(), mode));
    QV_TRY_VOID(posix::writeAll(temporary.descriptor.get(), bytes));
    QV_TRY_VOID(posix::fsync(temporary.descriptor.get()));
    return temporary.descriptor.close();
  }();
  if (!written) {
    (void)posix::unlink(temporary.path);
    return std::unexpected(written.error());
  }
  return std::move(temporary.path);
}

}  // namespace

posix::Result<void> writeFileAtomically(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                                        unsigned mode) {
  const auto temporary = QV_TRY(writeTemporarySibling(file, bytes, mode));
  auto renamed = posix::rename(temporary, file);
  if (!renamed) (void)posix::unlink(temporary);
  return renamed;
}

posix::Result<void> createFileAtomically(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                                         unsigned mode) {
  const auto temporary = QV_TRY(writeTemporarySibling(file, bytes, mode));
  auto linked = posix::link(temporary, file);
  (void)posix::unlink(temporary);
  return linked;
}

posix::Result<void> appendOrCreateFile(const std::filesystem::path& file, std::string_view text, unsigned mode) {
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto opened = posix::open(file, O_WRONLY | O_APPEND | O_NOFOLLOW);
    if (opened) return posix::writeAll(opened->get(), bytes);
    if (opened.error().code != ENOENT) return std::unexpected(opened.error());
    auto created = createFileAtomically(file, bytes, mode);
    // Someone created it between the two steps: append to theirs.
    if (created || created.error().code != EEXIST) return created;
  }
  return std::unexpected(posix::SystemError{EEXIST, "link"});
}

posix::Result<void> writeFileAtomically(const std::filesystem::path& file, std::string_view text, unsigned mode) {
  return writeFileAtomically(file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                             mode);
}

bool setFileAside(const std::filesystem::path& file, std::string_view suffix) {
  auto folder = posix::open(file.parent_path(), O_PATH | O_DIRECTORY);
  if (!folder) return false;
  const std::string name = file.filename();
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const std::string aside =
        name + std::string(suffix) + (attempt == 1 ? std::string() : "." + std::to_string(attempt));
    auto moved = posix::renameAtNoReplace(folder->get(), name, folder->get(), aside);
    if (moved) return true;
    if (moved.error().code != EEXIST) return false;
  }
  return false;
}

}  // namespace qv::platform
