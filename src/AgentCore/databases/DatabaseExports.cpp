// Naming, writing and handing over CSV exports.
#include "AgentCore/databases/DatabaseExports.h"

#include <fcntl.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <ctime>

namespace qv::agent {

namespace ErrorCase = domain::DatabaseErrorCase;

namespace {

bool keptInName(UChar32 character) {
  if (character < 0) return false;
  if (U_GET_GC_MASK(character) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) return true;
  return character == '-' || character == '_' || character == '.' || character == ' ' || character == '(' ||
         character == ')';
}

std::string localStamp(qv::Timestamp at) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
  const std::time_t time = static_cast<std::time_t>(seconds.time_since_epoch().count());
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) return "00000000-000000";
  char buffer[32] = {};
  std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local);
  return buffer;
}

// Writes the whole file, refusing to replace one that appeared meanwhile.
bool writeNew(const std::filesystem::path& file, const qv::Bytes& data) {
  const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (descriptor < 0) return false;
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t count = ::write(descriptor, data.data.data() + written, data.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    written += static_cast<std::size_t>(count);
  }
  const bool closed = ::close(descriptor) == 0;
  if (written != data.size() || !closed) {
    ::unlink(file.c_str());
    return false;
  }
  return true;
}

}  // namespace

DatabaseExports::DatabaseExports(std::filesystem::path downloads, std::filesystem::path temporary,
                                 std::filesystem::path home, Offer offer, Now now)
    : downloads_(std::move(downloads)),
      temporary_(std::move(temporary)),
      home_(std::move(home)),
      offer_(std::move(offer)),
      now_(std::move(now)) {
  std::error_code ignored;
  std::filesystem::remove_all(temporary_, ignored);
}

std::string DatabaseExports::fileName(std::string_view baseName, qv::Timestamp at) {
  // Each scalar on its own: a character of several scalars may become several "_".
  std::u32string kept;
  std::int32_t offset = 0;
  const auto length = static_cast<std::int32_t>(baseName.size());
  while (offset < length) {
    UChar32 character = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(baseName.data()), offset, length, character);
    kept.push_back(keptInName(character) ? static_cast<char32_t>(character) : U'_');
  }
  const auto trimmed = [](char32_t character) {
    return character == U' ' || character == U'.' || character == U'_';
  };
  std::size_t first = 0;
  while (first < kept.size() && trimmed(kept[first])) ++first;
  std::size_t last = kept.size();
  while (last > first && trimmed(kept[last - 1])) --last;
  kept = kept.substr(first, std::min<std::size_t>(last - first, 80));
  std::string base;
  for (char32_t character : kept) {
    char buffer[4];
    std::int32_t size = 0;
    U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buffer), size, static_cast<UChar32>(character));
    base.append(buffer, static_cast<std::size_t>(size));
  }
  if (base.empty()) base = "query";
  return base + "-" + localStamp(at) + ".csv";
}

std::expected<std::filesystem::path, domain::DatabaseError> DatabaseExports::write(
    const qv::Bytes& data, const std::filesystem::path& folder, const std::string& name) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(ErrorCase::failed{"the folder for the export could not be created"});
  const auto stem = std::filesystem::path(name).stem().string();
  auto candidate = folder / name;
  for (int counter = 2; std::filesystem::exists(std::filesystem::symlink_status(candidate)); ++counter) {
    candidate = folder / (stem + "-" + std::to_string(counter) + ".csv");
  }
  if (!writeNew(candidate, data))
    return std::unexpected(ErrorCase::failed{"the export could not be written"});
  return candidate;
}

std::string DatabaseExports::displayPath(const std::filesystem::path& file) const {
  const auto path = file.lexically_normal().string();
  const auto home = home_.lexically_normal().string();
  const auto prefix = home.ends_with('/') ? home : home + "/";
  if (!home.empty() && path.starts_with(prefix)) return "~/" + path.substr(prefix.size());
  return path;
}

concurrency::Async<std::expected<contracts::DatabaseExportResponse, domain::DatabaseError>>
DatabaseExports::save(qv::Bytes data, const domain::DatabasePage& page, std::string baseName,
                      contracts::DatabaseExportDestination destination) const {
  contracts::DatabaseExportResponse response;
  response.rows = static_cast<std::int64_t>(page.rows.size());
  response.columns = static_cast<std::int64_t>(page.columns.size());
  response.bytes = static_cast<std::int64_t>(data.size());
  if (page.hasMore) response.stoppedBy = page.stoppedBy.value_or(domain::DatabaseStop::rows);
  response.fileName = fileName(baseName, now_());
  if (destination == contracts::DatabaseExportDestination::mac) {
    auto written = write(data, downloads_, response.fileName);
    if (!written) co_return std::unexpected(written.error());
    response.fileName = written->filename().string();
    response.savedPath = displayPath(*written);
    co_return response;
  }
  auto written = write(data, temporary_, qv::Uuid::random().text() + ".csv");
  if (!written) co_return std::unexpected(written.error());
  auto offered = co_await offer_(*written);
  if (!offered) co_return std::unexpected(ErrorCase::failed{"the export could not be handed over"});
  response.download = std::move(*offered);
  co_return response;
}

}  // namespace qv::agent
