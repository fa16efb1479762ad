#include "FileService/ArchiveLibrary.h"

#include <mutex>

#include "platform/system/LateLibrary.h"

namespace qv::files {

namespace {

ArchiveLibrary loadArchive() {
  ArchiveLibrary found;
  platform::LateLibrary library("libarchive.so.13");
  library.bind(found.read_new, "archive_read_new");
  library.bind(found.read_free, "archive_read_free");
  library.bind(found.read_support_filter_all, "archive_read_support_filter_all");
  library.bind(found.read_support_format_all, "archive_read_support_format_all");
  library.bind(found.read_open_fd, "archive_read_open_fd");
  library.bind(found.read_next_header, "archive_read_next_header");
  library.bind(found.read_data, "archive_read_data");
  library.bind(found.read_data_skip, "archive_read_data_skip");
  library.bind(found.format_name, "archive_format_name");
  library.bind(found.version_string, "archive_version_string");
  library.bind(found.entry_pathname, "archive_entry_pathname");
  library.bind(found.entry_pathname_utf8, "archive_entry_pathname_utf8");
  library.bind(found.entry_symlink, "archive_entry_symlink");
  library.bind(found.entry_symlink_utf8, "archive_entry_symlink_utf8");
  library.bind(found.entry_hardlink, "archive_entry_hardlink");
  library.bind(found.entry_filetype, "archive_entry_filetype");
  library.bind(found.entry_perm, "archive_entry_perm");
  library.bind(found.entry_size, "archive_entry_size");
  library.bind(found.entry_size_is_set, "archive_entry_size_is_set");
  library.bind(found.entry_mtime, "archive_entry_mtime");
  library.bind(found.entry_mtime_is_set, "archive_entry_mtime_is_set");
  library.bind(found.entry_is_encrypted, "archive_entry_is_encrypted");
  if (!library.failure().empty()) {
    // Nothing half-bound is ever called.
    found = ArchiveLibrary{};
    found.failure = library.failure();
  }
  return found;
}

}  // namespace

const ArchiveLibrary& libarchive() {
  static std::once_flag once;
  static ArchiveLibrary library;
  std::call_once(once, [] { library = loadArchive(); });
  return library;
}

}  // namespace qv::files
