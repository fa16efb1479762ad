// Bookmark bytes: "qv-folder-1\n<device>\n<inode>\n<canonical path>" (the path last, so any byte but NUL
// may appear in it).
#include "AgentCore/workspaces/FolderBookmarks.h"


#include <charconv>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/Error.h"
#include "core/Text.h"
#include "platform/posix/SystemCalls.h"

namespace qv::agent {

namespace posix = platform::posix;

namespace {

constexpr std::string_view folderMark = "qv-folder-1";

posix::SystemError notABookmark() { return posix::SystemError{EINVAL, "bookmark"}; }

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Splits off the text up to the next newline.
std::optional<std::string_view> line(std::string_view& rest) {
  auto end = rest.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  auto head = rest.substr(0, end);
  rest.remove_prefix(end + 1);
  return head;
}

}  // namespace

posix::Result<qv::Bytes> FolderBookmarks::makeBookmark(const std::filesystem::path& folder) const {
  std::error_code error;
  auto canonical = std::filesystem::canonical(folder, error);
  if (error) return std::unexpected(posix::SystemError{error.value(), "realpath"});
  const auto status = QV_TRY(posix::stat(canonical));
  auto text = fmt::format("{}\n{}\n{}\n{}", folderMark, static_cast<std::uint64_t>(status.st_dev),
                          static_cast<std::uint64_t>(status.st_ino), canonical.native());
  return qv::Bytes::fromText(text);
}

posix::Result<ResolvedBookmark> FolderBookmarks::resolve(const qv::Bytes& bookmark) const {
  auto rest = bookmark.asText();
  auto mark = line(rest);
  auto device = mark ? line(rest) : std::nullopt;
  auto inode = device ? line(rest) : std::nullopt;
  if (!inode || *mark != folderMark || rest.empty() || rest.front() != '/' ||
      rest.find('\0') != std::string_view::npos) {
    return std::unexpected(notABookmark());
  }
  auto deviceNumber = number(*device);
  auto inodeNumber = number(*inode);
  if (!deviceNumber || !inodeNumber) return std::unexpected(notABookmark());
  ResolvedBookmark resolved{std::filesystem::path(std::string(rest)), false};
  // Nothing there is a missing folder, for the registry to find; something else there is stale.
  if (const auto status = posix::stat(resolved.url)) {
    resolved.isStale = static_cast<std::uint64_t>(status->st_dev) != *deviceNumber ||
                       static_cast<std::uint64_t>(status->st_ino) != *inodeNumber;
  }
  return resolved;
}

posix::Result<qv::Bytes> PathBookmarks::makeBookmark(const std::filesystem::path& folder) const {
  return qv::Bytes::fromText(folder.lexically_normal().native());
}

posix::Result<ResolvedBookmark> PathBookmarks::resolve(const qv::Bytes& bookmark) const {
  auto text = bookmark.asText();
  if (text.empty() || !qv::text::isValidUtf8(text)) return std::unexpected(notABookmark());
  return ResolvedBookmark{std::filesystem::path(std::string(text)), false};
}

}  // namespace qv::agent
