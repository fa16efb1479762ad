// Location of the agent's data folder and the private, atomic file operations its stores share.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/posix/SystemCalls.h"

namespace qv::platform {

// Reads one environment variable; injected so that tests need not touch the process environment.
using EnvironmentReading = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
std::optional<std::string> processEnvironment(std::string_view name);

class DataFolder {
 public:
  // The folder's name below the user's data home.
  static constexpr std::string_view folderName = "Quorvantel Agent";

  // $XDG_DATA_HOME/Quorvantel Agent, or ~/.local/share/Quorvantel Agent when XDG_DATA_HOME is unset,
  // empty or relative (the base-directory rules ignore relative values). None without a usable home.
  static std::optional<DataFolder> locate(const EnvironmentReading& environment = processEnvironment);

  explicit DataFolder(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }
  // Creates the folder (owner-only) when it is missing.
  posix::Result<void> ensureExists() const;

 private:
  std::filesystem::path path_;
};

// Creates a folder and its missing parents; the folders created here are owner-only (0700).
posix::Result<void> ensurePrivateDirectory(const std::filesystem::path& directory);

// Writes a whole file so that readers see either the old or the new contents: a temporary file in
// the same folder, flushed to disk, then renamed over the target. The file gets `mode`.
posix::Result<void> writeFileAtomically(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                                        unsigned mode = 0600);
posix::Result<void> writeFileAtomically(const std::filesystem::path& file, std::string_view text,
                                        unsigned mode = 0600);

// Appends `text` to `file` when it exists, and creates it whole (as createFileAtomically does) when it
// does not, so that a reader never sees a file that is there but only partly written. A symbolic link
// in place of the file is refused (ELOOP).
posix::Result<void> appendOrCreateFile(const std::filesystem::path& file, std::string_view text, unsigned mode = 0600);

// Creates a file with these contents in one step, never replacing one that exists: the contents go
// to a temporary file first and are linked into place. EEXIST when the file is already there.
posix::Result<void> createFileAtomically(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                                         unsigned mode = 0600);

// Moves a file that must not be read again (damaged, unreadable) to the first free "<name><suffix>",
// "<name><suffix>.2", ... in its folder, so that no earlier copy is ever replaced. False when it could
// not be moved.
bool setFileAside(const std::filesystem::path& file, std::string_view suffix);

}  // namespace qv::platform
