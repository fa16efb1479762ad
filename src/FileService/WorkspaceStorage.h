// The owner's shared folders on disk: the stored workspace record and its JSON form, the storage
// interface of the workspace registry, the "workspaces.json" file behind it and an in-memory one,
// and the file-system probes of the path guard.
#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/Bytes.h"
#include "core/CoderFwd.h"
#include "domain/Identifiers.h"
#include "domain/Workspace.h"
#include "platform/posix/SystemError.h"

namespace qv::files {

struct StoredWorkspace {
  domain::WorkspaceID id;
  std::string displayName;
  // The folder's durable reference, opaque here; the registry makes and resolves it.
  qv::Bytes bookmark;
  domain::AccessPolicy policy;
  bool allowsExport = true;

  friend bool operator==(const StoredWorkspace&, const StoredWorkspace&) = default;
};

// Written with all seven keys ("access" and "allowsCaching" repeat the base mode and the export
// switch for older readers); read with "policy" taken as written, else "access" (absent: read-write),
// and "allowsExport", else "allowsCaching", else true.
qv::DecodeResult decodeValue(const qv::Json& json, StoredWorkspace& out, const qv::CodingContext& context,
                             qv::DecodePath& path);
qv::EncodeResult encodeValue(const StoredWorkspace& value, const qv::CodingContext& context);

// The registry's storage. Blocking; the registry calls it from its blocking executor. Calls on one
// storage are serialised.
class WorkspaceStorage {
 public:
  virtual ~WorkspaceStorage() = default;
  // Never fails: what cannot be read is no workspaces.
  virtual std::vector<StoredWorkspace> load() = 0;
  // Replaces the whole stored list.
  virtual platform::posix::Result<void> save(const std::vector<StoredWorkspace>& workspaces) = 0;
};

class FileWorkspaceStorage final : public WorkspaceStorage {
 public:
  explicit FileWorkspaceStorage(std::filesystem::path location) : location_(std::move(location)) {}

  // A missing file is no workspaces. A file that does not decode is moved aside to "<name>.damaged"
  // (or ".damaged.2", ".damaged.3", ... when that is taken, so that no damaged file is ever overwritten
  // by the next save) and the list is empty; one that cannot be read goes to "<name>.unreadable" the
  // same way, and while it cannot be moved every save is refused rather than replacing it.
  std::vector<StoredWorkspace> load() override;
  // Creates the folder, then writes the whole list compactly through a temporary file and a rename.
  platform::posix::Result<void> save(const std::vector<StoredWorkspace>& workspaces) override;

  const std::filesystem::path& location() const { return location_; }

 private:
  // Moves the file to the first free "<name><suffix>", "<name><suffix>.2", ...
  bool setAside(std::string_view suffix);

  std::mutex mutex_;
  std::filesystem::path location_;
  bool keepsUnreadable_ = false;
};

class InMemoryWorkspaceStorage final : public WorkspaceStorage {
 public:
  explicit InMemoryWorkspaceStorage(std::vector<StoredWorkspace> workspaces = {}) : workspaces_(std::move(workspaces)) {}
  std::vector<StoredWorkspace> load() override;
  platform::posix::Result<void> save(const std::vector<StoredWorkspace>& workspaces) override;

 private:
  std::mutex mutex_;
  std::vector<StoredWorkspace> workspaces_;
};

// What a request is about to do with a place: read it, write it, or change the tree at it (delete,
// trash, move away or onto, duplicate or extract onto), which also changes everything below it.
enum class PathUse { reading, writing, changingTree };

// The file-system queries of the path guard and the registry.
class FileSystemProbing {
 public:
  virtual ~FileSystemProbing() = default;
  // Links followed: a dangling link is nothing.
  virtual bool exists(const std::filesystem::path& path) const = 0;
  virtual bool isDirectory(const std::filesystem::path& path) const = 0;
  // Every link in the path resolved; a part that does not exist stays as written.
  virtual std::filesystem::path resolvingSymlinks(const std::filesystem::path& path) const = 0;

  // Whether anything is there, told apart from a place that cannot be looked at (a path too long, a
  // folder that cannot be searched, too many links): the guard may judge a missing tail as written,
  // never one it could not see.
  enum class Presence { present, absent, unknown };
  virtual Presence presence(const std::filesystem::path& path) const {
    return exists(path) ? Presence::present : Presence::absent;
  }
  // Whether the file system holding the folder ignores letter case in names (FAT, exFAT, HFS+, or a
  // folder with the casefold attribute), so that two spellings reach one item.
  virtual bool foldsCase(const std::filesystem::path&) const { return false; }
};

class SystemFileSystem final : public FileSystemProbing {
 public:
  bool exists(const std::filesystem::path& path) const override;
  bool isDirectory(const std::filesystem::path& path) const override;
  std::filesystem::path resolvingSymlinks(const std::filesystem::path& path) const override;
  Presence presence(const std::filesystem::path& path) const override;
  bool foldsCase(const std::filesystem::path& folder) const override;
};

}  // namespace qv::files
