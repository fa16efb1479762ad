// The hand-off script and its private, never-reused file.
#include "AIService/records/TerminalHandoff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/Uuid.h"
#include "platform/datafolder/DataFolder.h"

namespace qv::ai {

namespace fs = std::filesystem;

std::string_view obstacleText(TerminalHandoffObstacle obstacle) {
  switch (obstacle) {
    case TerminalHandoffObstacle::toolCannotContinue:
      return "The tool cannot continue a conversation";
    case TerminalHandoffObstacle::conversationNotFound:
      return "The conversation was not found";
    case TerminalHandoffObstacle::ambiguous:
      return "Several copies of the tool in this folder";
    case TerminalHandoffObstacle::folderUnknown:
      return "The session's folder is unknown";
  }
  return {};
}

std::string shellQuoted(std::string_view word) {
  std::string quoted = "'";
  for (char character : word) {
    if (character == '\'')
      quoted += "'\\''";
    else
      quoted += character;
  }
  quoted += '\'';
  return quoted;
}

std::string TerminalHandoff::script() const {
  std::string text = "#!/bin/sh\nrm -f \"$0\"\ncd ";
  text += shellQuoted(directory);
  text += " || exit 1\nexec ";
  text += shellQuoted(executable);
  for (const auto& argument : arguments) {
    text += ' ';
    text += shellQuoted(argument);
  }
  text += '\n';
  return text;
}

TerminalHandoffWriter::TerminalHandoffWriter(fs::path directory, std::shared_ptr<TerminalOpening> opener)
    : directory_(std::move(directory)), opener_(std::move(opener)) {}

fs::path TerminalHandoffWriter::defaultDirectory(const fs::path& fallbackParent) {
  const auto runtime = platform::processEnvironment("XDG_RUNTIME_DIR");
  std::error_code error;
  if (runtime && fs::path(*runtime).is_absolute() && fs::is_directory(*runtime, error))
    return fs::path(*runtime) / "quorvantel-handoff";
  return fallbackParent / "quorvantel-handoff";
}

namespace {

// The folder exists (made now if missing) as a real folder of this user that no one else may enter.
bool privateFolder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) return false;
  return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

bool writeAll(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(descriptor, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

}  // namespace

std::optional<fs::path> TerminalHandoffWriter::write(const TerminalHandoff& handoff) const {
  if (!privateFolder(directory_)) return std::nullopt;
  const auto file = directory_ / ("quorvantel-continue-" + qv::Uuid::random().text() + ".command");
  // Created here and now, executable from the start, never through a link or over another file.
  const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (descriptor < 0) return std::nullopt;
  const bool written = ::fchmod(descriptor, 0700) == 0 && writeAll(descriptor, handoff.script());
  const bool closed = ::close(descriptor) == 0;
  if (!written || !closed) {
    ::unlink(file.c_str());
    return std::nullopt;
  }
  return file;
}

concurrency::Async<bool> TerminalHandoffWriter::open(TerminalHandoff handoff) const {
  auto file = write(handoff);
  if (!file || !opener_) co_return false;
  co_await opener_->open(*file);
  co_return true;
}

}  // namespace qv::ai
