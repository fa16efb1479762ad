#include "FileService/ArchiveLibrary.h"

#include "platform/system/LateLibrary.h"

namespace qv::files {

namespace {

ArchiveLibrary loadArchive() {
  return platform::bindTable<ArchiveLibrary>(
      "libarchive.so.13", [](platform::LateLibrary& library, ArchiveLibrary& table) {
        library.bind(table.read_new, "archive_read_new");
        library.bind(table.read_free, "archive_read_free");
        library.bind(table.read_support_filter_all, "archive_read_support_filter_all");
        library.bind(table.read_support_format_all, "archive_read_support_format_all");
        library.bind(table.read_open_fd, "archive_read_open_fd");
        library.bind(table.read_next_header, "archive_read_next_header");
        library.bind(table.read_data, "archive_read_data");
        library.bind(table.read_data_skip, "archive_read_data_skip");
        library.bind(table.format_name, "archive_format_name");
        library.bind(table.version_string, "archive_version_string");
        library.bind(table.entry_pathname, "archive_entry_pathname");
        library.bind(table.entry_pathname_utf8, "archive_entry_pathname_utf8");
        library.bind(table.entry_symlink, "archive_entry_symlink");
        library.bind(table.entry_symlink_utf8, "archive_entry_symlink_utf8");
        library.bind(table.entry_hardlink, "archive_entry_hardlink");
        library.bind(table.entry_filetype, "archive_entry_filetype");
        library.bind(table.entry_perm, "archive_entry_perm");
        library.bind(table.entry_size, "archive_entry_size");
        library.bind(table.entry_size_is_set, "archive_entry_size_is_set");
        library.bind(table.entry_mtime, "archive_entry_mtime");
        library.bind(table.entry_mtime_is_set, "archive_entry_mtime_is_set");
        library.bind(table.entry_is_encrypted, "archive_entry_is_encrypted");
      });
}

}  // namespace

const ArchiveLibrary& libarchive() {
  static const ArchiveLibrary library = loadArchive();
  return library;
}

}  // namespace qv::files
