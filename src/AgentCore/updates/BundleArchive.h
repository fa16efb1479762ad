// Unpacking an update archive, refusing rather than skipping whatever could reach outside the bundle
// or change who runs it: ".." and absolute paths, links leaving the bundle, hard links, devices and
// other special files, set-id and sticky bits, and more entries or bytes than a bundle needs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace qv::agent::BundleArchive {

inline constexpr std::int64_t entryLimit = 20'000;
inline constexpr std::int64_t byteLimit = std::int64_t{2} << 30;

// Unpacks into the existing empty folder `destination`; the refusal's words otherwise, with what was
// written left for the caller to remove.
std::expected<void, std::string> unpack(const std::filesystem::path& archive,
                                        const std::filesystem::path& destination,
                                        std::int64_t entries = entryLimit, std::int64_t bytes = byteLimit);

}  // namespace qv::agent::BundleArchive
