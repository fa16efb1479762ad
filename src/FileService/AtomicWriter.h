// Saving a text file at the revision the caller saw: written whole to a hidden sibling, then swapped in.
#pragma once

#include <optional>
#include <string_view>

#include "FileService/FileAccessFailure.h"
#include "FileService/FileReader.h"
#include "FileService/RootFolder.h"
#include "domain/ResourceFile.h"

namespace qv::files {

struct AtomicWriter {
  FileReader reader;

  // A new file only where nothing exists (no expected revision); an existing one only at the expected
  // revision. Writing through a symbolic link replaces the file it points to and keeps the link. An
  // existing file keeps its permissions, owner and group. Answers the stamp of the file as written.
  // Fails with alreadyExists, revisionMismatch (the current stamp, or the expected one when nothing
  // exists), notTextual (a character the encoding cannot hold) or a classified failure.
  FileResult<domain::FileRevision> write(std::string_view text, const FileLocation& location,
                                         domain::TextEncoding encoding,
                                         const std::optional<domain::FileRevision>& expected) const;
};

}  // namespace qv::files
