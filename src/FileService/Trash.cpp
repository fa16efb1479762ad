// Moving items to the trash.
#include "FileService/Trash.h"

#include <fcntl.h>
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

// The trash folder with its "files" and "info" folders, made private when created.
FileResult<void> prepare(const std::filesystem::path& trash) {
  for (const auto& folder : {trash, trash / "files", trash / "info"}) {
    std::error_code error;
    if (std::filesystem::create_directories(folder, error)) ::chmod(folder.c_str(), 0700);
    if (error) return std::unexpected(classifyErrno(error.value()));
  }
  return {};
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

  std::filesystem::path trash = homeTrash_;
  if (auto prepared = prepare(trash); !prepared) return prepared;
  auto trashStatus = posix::stat(trash);
  if (!trashStatus) return std::unexpected(classify(trashStatus.error()));
  if (trashStatus->st_dev != item->st_dev) {
    trash = volumeTop(*folderPath, item->st_dev) / fmt::format(".Trash-{}", ::getuid());
    if (auto prepared = prepare(trash); !prepared) return prepared;
  }

  auto files = posix::open(trash / "files", O_PATH | O_DIRECTORY | O_NOFOLLOW);
  if (!files) return std::unexpected(classify(files.error()));
  auto info = posix::open(trash / "info", O_PATH | O_DIRECTORY | O_NOFOLLOW);
  if (!info) return std::unexpected(classify(info.error()));
  const std::string record = fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n",
                                         percentEncoded(itemPath.string()), localTimeNow());

  for (int attempt = 1; attempt <= 10000; ++attempt) {
    const std::string trashed = attempt == 1 ? std::string(name) : fmt::format("{}.{}", name, attempt);
    const std::string infoName = trashed + ".trashinfo";
    auto infoFile = posix::openBeneath(info->get(), infoName, O_WRONLY | O_CREAT | O_EXCL, 0600,
                                       posix::Beneath::notFollowingLastLink);
    if (!infoFile) {
      if (infoFile.error().code == EEXIST) continue;
      return std::unexpected(classify(infoFile.error()));
    }
    auto written = posix::writeAll(infoFile->get(), record);
    if (written) written = infoFile->close();
    if (written) written = posix::renameAtNoReplace(folder, name, files->get(), trashed);
    if (written) return {};
    (void)posix::unlinkAt(info->get(), infoName);
    if (written.error().code == EEXIST) continue;
    return std::unexpected(classify(written.error()));
  }
  return std::unexpected(Case::alreadyExists{});
}

}  // namespace qv::files
