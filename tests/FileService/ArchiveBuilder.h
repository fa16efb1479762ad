// Writes small archives at test time, hostile ones included, with the archive library's own writer.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace qv::files::test {

struct ArchiveItem {
  std::string path;
  // AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFCHR, AE_IFIFO...
  unsigned int type = AE_IFREG;
  std::string data;
  unsigned int permissions = 0644;
  std::string linkTarget;
  std::string hardlink;
  std::optional<std::int64_t> declaredSize;
  std::optional<std::int64_t> modified;
};

inline ArchiveItem file(std::string path, std::string data, unsigned int permissions = 0644) {
  ArchiveItem item;
  item.path = std::move(path);
  item.data = std::move(data);
  item.permissions = permissions;
  return item;
}
inline ArchiveItem folder(std::string path) {
  ArchiveItem item;
  item.path = std::move(path);
  item.type = AE_IFDIR;
  item.permissions = 0755;
  return item;
}
inline ArchiveItem link(std::string path, std::string target) {
  ArchiveItem item;
  item.path = std::move(path);
  item.type = AE_IFLNK;
  item.permissions = 0777;
  item.linkTarget = std::move(target);
  return item;
}
inline ArchiveItem hardLink(std::string path, std::string target) {
  ArchiveItem item;
  item.path = std::move(path);
  item.hardlink = std::move(target);
  return item;
}
inline ArchiveItem special(std::string path, unsigned int type) {
  ArchiveItem item;
  item.path = std::move(path);
  item.type = type;
  return item;
}

enum class ArchiveKind { tarGz, zip, encryptedZip, tar };

inline void writeArchive(const std::filesystem::path& file, ArchiveKind kind, const std::vector<ArchiveItem>& items) {
  struct archive* writer = archive_write_new();
  if (kind == ArchiveKind::tarGz || kind == ArchiveKind::tar) {
    archive_write_set_format_pax_restricted(writer);
    if (kind == ArchiveKind::tarGz) archive_write_add_filter_gzip(writer);
  } else {
    archive_write_set_format_zip(writer);
    if (kind == ArchiveKind::encryptedZip) {
      ASSERT_EQ(archive_write_set_options(writer, "zip:encryption=zipcrypt"), ARCHIVE_OK) << archive_error_string(writer);
      ASSERT_EQ(archive_write_set_passphrase(writer, "secret"), ARCHIVE_OK);
    }
  }
  ASSERT_EQ(archive_write_open_filename(writer, file.c_str()), ARCHIVE_OK) << archive_error_string(writer);
  for (const auto& item : items) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.c_str());
    archive_entry_set_filetype(entry, item.type);
    archive_entry_set_perm(entry, item.permissions);
    archive_entry_set_mtime(entry, item.modified.value_or(1'700'000'000), 0);
    if (!item.linkTarget.empty()) archive_entry_set_symlink(entry, item.linkTarget.c_str());
    if (!item.hardlink.empty()) archive_entry_set_hardlink(entry, item.hardlink.c_str());
    if (item.type == AE_IFREG && item.hardlink.empty())
      archive_entry_set_size(entry, item.declaredSize.value_or(static_cast<std::int64_t>(item.data.size())));
    EXPECT_GE(archive_write_header(writer, entry), ARCHIVE_WARN) << archive_error_string(writer);
    if (!item.data.empty()) archive_write_data(writer, item.data.data(), item.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
}

// A plain tar holding one file whose header declares `declared` bytes but carries only `data`: the
// library's writer would pad it to the declared size, so the header is written by hand.
inline void writeTarDeclaring(const std::filesystem::path& file, const std::string& name, std::int64_t declared,
                              const std::string& data) {
  char header[512] = {};
  std::snprintf(header, 100, "%s", name.c_str());
  std::snprintf(header + 100, 8, "%07o", 0644);
  std::snprintf(header + 108, 8, "%07o", 0);
  std::snprintf(header + 116, 8, "%07o", 0);
  std::snprintf(header + 124, 12, "%011llo", static_cast<unsigned long long>(declared));
  std::snprintf(header + 136, 12, "%011o", 0);
  header[156] = '0';
  std::memcpy(header + 257, "ustar", 6);
  std::memcpy(header + 263, "00", 2);
  std::memset(header + 148, ' ', 8);
  unsigned int sum = 0;
  for (const char byte : header) sum += static_cast<unsigned char>(byte);
  std::snprintf(header + 148, 8, "%06o", sum);
  std::ofstream out(file, std::ios::binary);
  out.write(header, 512);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

}  // namespace qv::files::test
