// Conversions of the shared file vocabulary, by raw value where both sides have one.
#include "contracts/FileContracts.h"

#include "core/Coder.h"
#include "core/Error.h"
#include "domain/WorkspacePath.h"

namespace qv::contracts {

namespace {

template <class To, class From>
To sameRawValue(From value) {
  const auto converted = qv::fromRaw<To>(qv::rawValue(value));
  QV_PRECONDITION(converted.has_value());
  return *converted;
}

}  // namespace

std::string FileNodeDTO::id() const { return domain::joinedComponents(pathComponents); }

FileKindDTO toDTO(domain::FileKind kind) {
  switch (kind) {
    case domain::FileKind::regular:
      return FileKindDTO::regular;
    case domain::FileKind::directory:
      return FileKindDTO::directory;
    case domain::FileKind::symlink:
      return FileKindDTO::symlink;
    case domain::FileKind::other:
      return FileKindDTO::other;
  }
  return FileKindDTO::other;
}

domain::FileKind toDomain(FileKindDTO kind) {
  switch (kind) {
    case FileKindDTO::regular:
      return domain::FileKind::regular;
    case FileKindDTO::directory:
      return domain::FileKind::directory;
    case FileKindDTO::symlink:
      return domain::FileKind::symlink;
    case FileKindDTO::other:
      return domain::FileKind::other;
  }
  return domain::FileKind::other;
}

FolderRoleDTO toDTO(domain::FolderRole role) { return sameRawValue<FolderRoleDTO>(role); }

std::optional<domain::FolderRole> toDomain(FolderRoleDTO role) {
  return qv::fromRaw<domain::FolderRole>(qv::rawValue(role));
}

TextEncodingDTO toDTO(domain::TextEncoding encoding) { return sameRawValue<TextEncodingDTO>(encoding); }

domain::TextEncoding toDomain(TextEncodingDTO encoding) { return sameRawValue<domain::TextEncoding>(encoding); }

FileRevisionDTO toDTO(const domain::FileRevision& revision) { return {revision.modifiedAt, revision.size}; }

domain::FileRevision toDomain(const FileRevisionDTO& revision) {
  return domain::FileRevision::make(revision.modifiedAt, revision.size);
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, FileRevisionDTO, FileNodeDTO, ListDirectoryRequest, DirectoryPageDTO)
