// Durable references to shared folders. This host has no bookmarks that follow a folder around its
// volume, so a folder is remembered by its canonical path with the device and inode numbers it had:
// a different folder now at that path reads as stale, a folder gone from it as missing.
#pragma once

#include <expected>
#include <filesystem>

#include "core/Bytes.h"
#include "platform/posix/SystemError.h"

namespace qv::agent {

struct ResolvedBookmark {
  std::filesystem::path url;
  bool isStale = false;

  friend bool operator==(const ResolvedBookmark&, const ResolvedBookmark&) = default;
};

class BookmarkResolving {
 public:
  virtual ~BookmarkResolving() = default;
  virtual platform::posix::Result<qv::Bytes> makeBookmark(const std::filesystem::path& folder) const = 0;
  // Fails when the bytes are no bookmark of this kind.
  virtual platform::posix::Result<ResolvedBookmark> resolve(const qv::Bytes& bookmark) const = 0;
};

// The canonical path plus device and inode numbers (the agent's kind).
class FolderBookmarks final : public BookmarkResolving {
 public:
  platform::posix::Result<qv::Bytes> makeBookmark(const std::filesystem::path& folder) const override;
  platform::posix::Result<ResolvedBookmark> resolve(const qv::Bytes& bookmark) const override;
};

// The standardised path only; never stale.
class PathBookmarks final : public BookmarkResolving {
 public:
  platform::posix::Result<qv::Bytes> makeBookmark(const std::filesystem::path& folder) const override;
  platform::posix::Result<ResolvedBookmark> resolve(const qv::Bytes& bookmark) const override;
};

}  // namespace qv::agent
