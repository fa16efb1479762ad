// Changing the tree of a workspace: create, move, delete (to the trash or for good), stage a copy of a
// file and place a staged item under a name without ever replacing one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "FileService/FileAccessFailure.h"
#include "FileService/FileReader.h"
#include "FileService/RootFolder.h"
#include "FileService/Trash.h"
#include "domain/ResourceFile.h"

namespace qv::files {

struct NodeOperations {
  FileReader reader;
  Trash trash = Trash::forCurrentUser();

  // An empty file or one folder (its parent must exist). alreadyExists when anything is there; a file
  // that cannot be made is io 512; symlink and other kinds are io 518.
  FileResult<void> create(const FileLocation& location, domain::FileKind kind) const;
  // missing when nothing is at `from`, alreadyExists when something is at `to`; never replaces.
  FileResult<void> move(const FileLocation& from, const FileLocation& to) const;
  // directoryNotEmpty for a folder with entries unless `includingContents`; a permanent delete removes
  // a folder with everything in it, a link as the link itself.
  FileResult<void> remove(const FileLocation& location, bool permanently, bool includingContents) const;
  // A copy of a regular file (never a folder or a link: notAFile) with its mode and modification time,
  // under a hidden name beside it; answers where it is.
  FileResult<FileLocation> stageCopy(const FileLocation& source) const;
  // Renames `staged` to `destination` only if that name is free: true when placed, false when taken.
  // The staged item stays where it is on false or on a failure.
  FileResult<bool> placeWithoutReplacing(const FileLocation& staged, const FileLocation& destination) const;
  // Removes the item, with everything in it; failures are ignored.
  void discard(const FileLocation& location) const;
};

namespace DuplicateNaming {
// "report 2.pdf" for "report.pdf" and 2; "Makefile 2"; ".env 2" (a leading dot starts no extension).
std::string candidate(std::string_view name, std::int64_t number);
}  // namespace DuplicateNaming

// Removes `name` in the open folder and, for a folder, everything below it, never following links.
FileResult<void> removeTree(int folder, std::string_view name);

}  // namespace qv::files
