// Moving items to the trash.
#include "FileService/Trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "platform/posix/FileSystemCalls.h"
#include "platform/posix/SystemCalls.h"

namespace qv::files {

namespace posix = platform::posix;
namespace Case = FileAccessFailureCase;

namespace {

// Percent-encodes everything but unreserved characters and "/", as trash info paths are written.
std::string percentEncoded(std::string_view path) {
  std::string out;
  for (const char character : path) {
    const auto byte = static_cast<unsigned char>(character);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       byte == '-' || byte == '_' || byte == '.' || byte == '~' || byte == '/';
    if (plain) {
      out += character;
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

std::string localTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// A trash folder named `name` in `parent`, made private when created. One that is a symbolic link, not a
// folder, or another user's is refused: anyone may write the top of a shared volume, and a ".Trash-<uid>"
// planted there must not receive this user's files.
FileResult<posix::UniqueFd> trashFolderAt(int parent, const std::string& name) {
  auto made = posix::makeDirectoryAt(parent, name, 0700);
  if (!made && made.error().code != EEXIST) return std::unexpected(classify(made.error()));
  auto folder =
      posix::openBeneath(parent, name, O_RDONLY | O_DIRECTORY, 0, posix::Beneath::notFollowingLastLink);
  if (!folder) {
    const int code = folder.error().code;
    if (code == ELOOP || code == ENOTDIR || code == EXDEV) return std::unexpected(Case::permissionDenied{});
    return std::unexpected(classify(folder.error()));
  }
  auto status = posix::fstat(folder->get());
  if (!status) return std::unexpected(classify(status.error()));
  if (!S_ISDIR(status->st_mode) || status->st_uid != ::getuid())
    return std::unexpected(Case::permissionDenied{});
  return std::move(*folder);
}

// The trash folder inside `parent` with its "files" and "info" folders, each checked as above.
struct TrashFolders {
  posix::UniqueFd files;
  posix::UniqueFd info;
};
FileResult<TrashFolders> openTrash(int parent, const std::string& name) {
  auto trash = trashFolderAt(parent, name);
  if (!trash) return std::unexpected(trash.error());
  auto files = trashFolderAt(trash->get(), "files");
  if (!files) return std::unexpected(files.error());
  auto info = trashFolderAt(trash->get(), "info");
  if (!info) return std::unexpected(info.error());
  return TrashFolders{std::move(*files), std::move(*info)};
}

// The top folder of the volume holding `path`: the last folder upwards on the same device.
std::filesystem::path volumeTop(std::filesystem::path path, dev_t device) {
  for (;;) {
    auto parent = path.parent_path();
    if (parent == path) return path;
    auto status = posix::stat(parent);
    if (!status || status->st_dev != device) return path;
    path = parent;
  }
}

}  // namespace

Trash Trash::forCurrentUser() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome != nullptr && *dataHome == '/') return Trash(std::filesystem::path(dataHome) / "Trash");
  const char* home = std::getenv("HOME");
  return Trash(std::filesystem::path(home != nullptr && *home != '\0' ? home : "/") / ".local/share/Trash");
}

FileResult<void> Trash::moveToTrash(int folder, std::string_view name) const {
  auto item = posix::statAt(folder, name);
  if (!item) return std::unexpected(classify(item.error()));
  auto folderPath = posix::pathOfDescriptor(folder);
  if (!folderPath) return std::unexpected(classify(folderPath.error()));
  const std::filesystem::path itemPath = std::filesystem::path(*folderPath) / std::string(name);

  // The home trash when the item lies on its volume, else the volume's own ".Trash-<uid>".
  std::error_code created;
  std::filesystem::create_directories(homeTrash_.parent_path(), created);
  if (created) return std::unexpected(classifyErrno(created.value()));
  auto homeParent = posix::open(homeTrash_.parent_path(), O_PATH | O_DIRECTORY);
  if (!homeParent) return std::unexpected(classify(homeParent.error()));
  auto trash = openTrash(homeParent->get(), homeTrash_.filename().string());
  if (!trash) return std::unexpected(trash.error());
  auto trashStatus = posix::fstat(trash->files.get());
  if (!trashStatus) return std::unexpected(classify(trashStatus.error()));
  if (trashStatus->st_dev != item->st_dev) {
    auto top = posix::open(volumeTop(*folderPath, item->st_dev), O_PATH | O_DIRECTORY);
    if (!top) return std::unexpected(classify(top.error()));
    trash = openTrash(top->get(), fmt::format(".Trash-{}", ::getuid()));
    if (!trash) return std::unexpected(trash.error());
  }
  auto& files = trash->files;
  auto& info = trash->info;
  const std::string record = fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n",
                                         percentEncoded(itemPath.string()), localTimeNow());

  for (int attempt = 1; attempt <= 10000; ++attempt) {
    const std::string trashed = attempt == 1 ? std::string(name) : fmt::format("{}.{}", name, attempt);
    const std::string infoName = trashed + ".trashinfo";
    auto infoFile = posix::openBeneath(info.get(), infoName, O_WRONLY | O_CREAT | O_EXCL, 0600,
                                       posix::Beneath::notFollowingLastLink);
    if (!infoFile) {
      if (infoFile.error().code == EEXIST) continue;
      return std::unexpected(classify(infoFile.error()));
    }
    auto written = posix::writeAll(infoFile->get(), record);
    if (written) written = infoFile->close();
    if (written) written = posix::renameAtNoReplace(folder, name, files.get(), trashed);
    if (written) return {};
    (void)posix::unlinkAt(info.get(), infoName);
    if (written.error().code == EEXIST) continue;
    return std::unexpected(classify(written.error()));
  }
  return std::unexpected(Case::alreadyExists{});
}

}  // namespace qv::files
