// The workspaces file.
#include "FileService/WorkspaceStorage.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>

#include <cerrno>

#include "FileService/detail/FolderSync.h"
#include "core/Coder.h"
#include "platform/datafolder/DataFolder.h"
#include "platform/posix/FileSystemCalls.h"
#include "platform/posix/SystemCalls.h"

namespace qv::files {

namespace posix = platform::posix;

namespace {

bool isPresent(const Json& json, const char* key) {
  const auto found = json.find(key);
  return found != json.end() && !found->is_null();
}

template <class T>
DecodeResult decodeKey(const Json& json, const char* key, T& out, const CodingContext& context, DecodePath& path) {
  DecodePath::Segment segment(path, key);
  const auto found = json.find(key);
  if (found == json.end() || found->is_null()) return std::unexpected(path.decodeError("missing required key"));
  return qv::decodeMember(*found, out, context, path);
}

}  // namespace

DecodeResult decodeValue(const Json& json, StoredWorkspace& out, const CodingContext& context, DecodePath& path) {
  if (!json.is_object()) return std::unexpected(coding::mismatch(path, "object", json));
  QV_TRY_VOID(decodeKey(json, "id", out.id, context, path));
  QV_TRY_VOID(decodeKey(json, "displayName", out.displayName, context, path));
  QV_TRY_VOID(decodeKey(json, "bookmark", out.bookmark, context, path));
  if (isPresent(json, "policy")) {
    QV_TRY_VOID(decodeKey(json, "policy", out.policy, context, path));
  } else {
    bool access = true;
    if (isPresent(json, "access")) QV_TRY_VOID(decodeKey(json, "access", access, context, path));
    out.policy = domain::AccessPolicy{access ? domain::AccessMode::readWrite : domain::AccessMode::readOnly, {}};
  }
  out.allowsExport = true;
  if (isPresent(json, "allowsExport")) {
    QV_TRY_VOID(decodeKey(json, "allowsExport", out.allowsExport, context, path));
  } else if (isPresent(json, "allowsCaching")) {
    QV_TRY_VOID(decodeKey(json, "allowsCaching", out.allowsExport, context, path));
  }
  return {};
}

EncodeResult encodeValue(const StoredWorkspace& value, const CodingContext& context) {
  Json object = Json::object();
  object["id"] = QV_TRY(qv::encode(value.id, context));
  object["displayName"] = value.displayName;
  object["bookmark"] = QV_TRY(qv::encode(value.bookmark, context));
  object["policy"] = QV_TRY(qv::encode(value.policy, context));
  object["allowsExport"] = value.allowsExport;
  object["allowsCaching"] = value.allowsExport;
  object["access"] = domain::isWritable(value.policy.base);
  return object;
}

std::vector<StoredWorkspace> FileWorkspaceStorage::load() {
  std::lock_guard lock(mutex_);
  auto text = posix::readWholeFile(location_);
  if (!text) {
    // A file that is there but cannot be read is set aside like a damaged one: the next save must not
    // replace the owner's list with an empty one.
    if (text.error().code != ENOENT && !setAside(".unreadable")) keepsUnreadable_ = true;
    return {};
  }
  auto decoded = qv::decodeText<std::vector<StoredWorkspace>>(*text, CodingContext::seconds());
  if (decoded) return std::move(*decoded);
  (void)setAside(".damaged");
  return {};
}

bool FileWorkspaceStorage::setAside(std::string_view suffix) { return platform::setFileAside(location_, suffix); }

posix::Result<void> FileWorkspaceStorage::save(const std::vector<StoredWorkspace>& workspaces) {
  std::lock_guard lock(mutex_);
  // An unreadable file that could not be set aside stays as it is.
  if (keepsUnreadable_) return std::unexpected(posix::SystemError{EIO, "the workspaces file cannot be read"});
  std::error_code created;
  std::filesystem::create_directories(location_.parent_path(), created);
  if (created) return std::unexpected(posix::SystemError{created.value(), "mkdir"});
  auto text = qv::encodeText(workspaces, CodingContext::seconds());
  if (!text) return std::unexpected(posix::SystemError{EINVAL, "encode"});
  QV_TRY_VOID(([&]() -> posix::Result<void> {
    auto temporary = QV_TRY(posix::makeTemporaryFile(location_.string() + ".XXXXXX"));
    auto written = posix::writeAll(temporary.descriptor.get(), *text);
    if (written) written = posix::fchmod(temporary.descriptor.get(), 0600);
    if (written) written = posix::fsync(temporary.descriptor.get());
    if (written) written = temporary.descriptor.close();
    if (written) written = posix::rename(temporary.path, location_);
    if (!written) (void)posix::unlink(temporary.path);
    if (written) {
      if (auto folder = posix::open(location_.parent_path(), O_PATH | O_DIRECTORY))
        detail::syncFolder(folder->get());
    }
    return written;
  }()));
  return {};
}

std::vector<StoredWorkspace> InMemoryWorkspaceStorage::load() {
  std::lock_guard lock(mutex_);
  return workspaces_;
}

posix::Result<void> InMemoryWorkspaceStorage::save(const std::vector<StoredWorkspace>& workspaces) {
  std::lock_guard lock(mutex_);
  workspaces_ = workspaces;
  return {};
}

bool SystemFileSystem::exists(const std::filesystem::path& path) const {
  return posix::stat(path).has_value();
}

bool SystemFileSystem::isDirectory(const std::filesystem::path& path) const {
  auto status = posix::stat(path);
  return status && S_ISDIR(status->st_mode);
}

FileSystemProbing::Presence SystemFileSystem::presence(const std::filesystem::path& path) const {
  auto status = posix::stat(path);
  if (status) return Presence::present;
  const int code = status.error().code;
  return code == ENOENT || code == ENOTDIR ? Presence::absent : Presence::unknown;
}

bool SystemFileSystem::foldsCase(const std::filesystem::path& folder) const {
  // Magic numbers of the volumes that match names without regard to letter case.
  constexpr long msdos = 0x4d44;
  constexpr long exfat = 0x2011BAB0;
  constexpr long hfsPlus = 0x482b;
  constexpr long hfsx = 0x4858;
  struct ::statfs volume {};
  if (::statfs(folder.c_str(), &volume) == 0) {
    const long type = static_cast<long>(volume.f_type);
    if (type == msdos || type == exfat || type == hfsPlus || type == hfsx) return true;
  }
  auto descriptor = posix::open(folder, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
  if (!descriptor) return false;
  int flags = 0;
#ifndef FS_CASEFOLD_FL
  constexpr int FS_CASEFOLD_FL = 0x40000000;
#endif
  return ::ioctl(descriptor->get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;
}

std::filesystem::path SystemFileSystem::resolvingSymlinks(const std::filesystem::path& path) const {
  std::error_code error;
  auto resolved = std::filesystem::weakly_canonical(path, error);
  return error ? path : resolved;
}

}  // namespace qv::files
