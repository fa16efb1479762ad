// The file primitives the git layer is handed for a repository inside a workspace: every read, write and
// removal reaches its item through the workspace root's descriptor, so a link swapped in after the
// request's path was checked cannot lead outside the workspace.
#pragma once

#include "AgentCore/git/RepositoryScope.h"
#include "git/ConflictResolver.h"
#include "git/LargeFileStorageReader.h"
#include "git/Writers.h"

namespace qv::agent {

// Each takes the path the git layer builds (the repository's top folder, "/", the repository path); a
// path outside the workspace fails with EACCES.
git::ConflictResolver::Read readingBeneathRoot(RepositoryScope scope);
// Replaces the file whole through a hidden sibling, keeping its permission bits.
git::ConflictResolver::Write writingBeneathRoot(RepositoryScope scope);
// Deletes a file, a link or a folder with everything in it; ENOENT when nothing is there.
git::DiscardWriter::Remove removingBeneathRoot(RepositoryScope scope);
// A text file as UTF-8; none when it cannot be read or is not valid UTF-8.
git::LargeFileStorageReader::Contents readingTextBeneathRoot(RepositoryScope scope);

}  // namespace qv::agent
