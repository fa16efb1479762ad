// Identities and dates of the tag payloads.
#include "contracts/GitTagContracts.h"

#include "core/Coder.h"

namespace qv::contracts {

const std::string& GitTagDTO::id() const {
  return name;
}

std::optional<qv::Timestamp> GitTagDTO::date() const {
  if (tagger) return tagger->date;
  if (commit) return commit->date;
  return std::nullopt;
}

const std::string& GitRemoteTagDTO::id() const {
  return name;
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, GitTagsRequest, GitTagCommitDTO, GitTagDTO, GitTagsDTO, GitRemoteTagsRequest,
    GitRemoteTagDTO, GitRemoteTagsDTO)
