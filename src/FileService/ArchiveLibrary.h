// libarchive, loaded when the first archive is read rather than when the program starts: it and the
// libraries beneath it (XML, the compressors, ACLs) would cost every start, and archives are rare.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>

namespace qv::files {

// The functions of libarchive that the archive reader and the update bundle's check call. Bound once,
// on the first call of `libarchive()`; where libarchive cannot be loaded every pointer is null and
// `failure` says why.
struct ArchiveLibrary {
  decltype(&::archive_read_new) read_new = nullptr;
  decltype(&::archive_read_free) read_free = nullptr;
  decltype(&::archive_read_support_filter_all) read_support_filter_all = nullptr;
  decltype(&::archive_read_support_format_all) read_support_format_all = nullptr;
  decltype(&::archive_read_open_fd) read_open_fd = nullptr;
  decltype(&::archive_read_next_header) read_next_header = nullptr;
  decltype(&::archive_read_data) read_data = nullptr;
  decltype(&::archive_read_data_skip) read_data_skip = nullptr;
  decltype(&::archive_format_name) format_name = nullptr;
  decltype(&::archive_version_string) version_string = nullptr;
  decltype(&::archive_entry_pathname) entry_pathname = nullptr;
  decltype(&::archive_entry_pathname_utf8) entry_pathname_utf8 = nullptr;
  decltype(&::archive_entry_symlink) entry_symlink = nullptr;
  decltype(&::archive_entry_symlink_utf8) entry_symlink_utf8 = nullptr;
  decltype(&::archive_entry_hardlink) entry_hardlink = nullptr;
  decltype(&::archive_entry_filetype) entry_filetype = nullptr;
  decltype(&::archive_entry_perm) entry_perm = nullptr;
  decltype(&::archive_entry_size) entry_size = nullptr;
  decltype(&::archive_entry_size_is_set) entry_size_is_set = nullptr;
  decltype(&::archive_entry_mtime) entry_mtime = nullptr;
  decltype(&::archive_entry_mtime_is_set) entry_mtime_is_set = nullptr;
  decltype(&::archive_entry_is_encrypted) entry_is_encrypted = nullptr;
  std::string failure;

  bool loaded() const { return failure.empty(); }
};

const ArchiveLibrary& libarchive();

}  // namespace qv::files
