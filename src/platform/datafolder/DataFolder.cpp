// Data folder location and atomic, private file writes.
#include "platform/datafolder/DataFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <expected>
#include <utility>
#include <vector>

namespace qv::platform {

namespace {

std::error_code lastError() {
  return {errno, std::generic_category()};
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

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

std::error_code DataFolder::ensureExists() const {
  return ensurePrivateDirectory(path_);
}

std::error_code ensurePrivateDirectory(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> missing;
  std::error_code error;
  for (auto current = directory; !current.empty(); current = current.parent_path()) {
    if (std::filesystem::is_directory(current, error)) break;
    missing.push_back(current);
    if (current == current.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return lastError();
  }
  if (!std::filesystem::is_directory(directory, error))
    return error ? error : std::make_error_code(std::errc::not_a_directory);
  return {};
}

namespace {

// Writes `bytes` to a new temporary file beside `file`, flushed and closed; returns its path.
std::expected<std::string, std::error_code> writeTemporarySibling(const std::filesystem::path& file,
                                                                  std::span<const std::uint8_t> bytes,
                                                                  unsigned mode) {
  auto temporaryName = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  std::vector<char> pattern(temporaryName.begin(), temporaryName.end());
  pattern.push_back('\0');
  Descriptor descriptor(::mkostemp(pattern.data(), O_CLOEXEC));
  if (descriptor.get() < 0) return std::unexpected(lastError());
  std::string temporary(pattern.data());
  auto fail = [&](std::error_code error) {
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  };
  if (::fchmod(descriptor.get(), mode) != 0) return fail(lastError());
  std::size_t written = 0;
  while (written < bytes.size()) {
    auto count = ::write(descriptor.get(), bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return fail(count < 0 ? lastError() : std::make_error_code(std::errc::io_error));
    written += static_cast<std::size_t>(count);
  }
  if (::fsync(descriptor.get()) != 0) return fail(lastError());
  if (::close(descriptor.release()) != 0) return fail(lastError());
  return temporary;
}

}  // namespace

std::error_code writeFileAtomically(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                                    unsigned mode) {
  auto temporary = writeTemporarySibling(file, bytes, mode);
  if (!temporary) return temporary.error();
  if (::rename(temporary->c_str(), file.c_str()) != 0) {
    auto error = lastError();
    ::unlink(temporary->c_str());
    return error;
  }
  return {};
}

std::error_code createFileAtomically(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                                     unsigned mode) {
  auto temporary = writeTemporarySibling(file, bytes, mode);
  if (!temporary) return temporary.error();
  std::error_code result;
  if (::link(temporary->c_str(), file.c_str()) != 0) result = lastError();
  ::unlink(temporary->c_str());
  return result;
}

std::error_code writeFileAtomically(const std::filesystem::path& file, std::string_view text, unsigned mode) {
  return writeFileAtomically(file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                             mode);
}

std::optional<std::string> readWholeFile(const std::filesystem::path& file) {
  Descriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (descriptor.get() < 0) return std::nullopt;
  std::string contents;
  char buffer[65536];
  for (;;) {
    auto count = ::read(descriptor.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) break;
    contents.append(buffer, static_cast<std::size_t>(count));
  }
  return contents;
}

}  // namespace qv::platform
