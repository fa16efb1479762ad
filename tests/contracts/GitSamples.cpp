// Typed samples of the git payloads shared by the golden units' round trips.
#include "GitSamples.h"

#include "ContractTestSupport.h"

namespace qv::contracts::testing {

const qv::Uuid& gitWorkspace() {
  static const qv::Uuid workspace = uuid("9F8E7D6C-5B4A-4392-8170-6F5E4D3C2B1A");
  return workspace;
}

const std::optional<std::vector<std::string>>& gitRepository() {
  static const std::optional<std::vector<std::string>> repository =
      std::vector<std::string>{"services", "api"};
  return repository;
}

const std::vector<std::string>& gitPath() {
  static const std::vector<std::string> path{"src", "main.c"};
  return path;
}

const GitFileChangeDTO& gitChange() {
  static const GitFileChangeDTO change{
      gitPath(), GitChangeDTO{GitChangeDTO::Kind::renamed, std::vector<std::string>{"main.c"}}, true};
  return change;
}

const GitStatusDTO& gitStatus() {
  static const GitStatusDTO status{gitWorkspace(),
                                   {"app"},
                                   {"api"},
                                   "main",
                                   GitUpstreamDTO{"origin/main", 2, 3},
                                   "c0ffee",
                                   {gitChange()},
                                   {gitChange()},
                                   {GitUntrackedDTO{{"notes"}, true}},
                                   {gitPath()},
                                   GitOperationStateDTO::bisecting,
                                   StateVersionDTO{~std::uint64_t{0}, sampleTime()}};
  return status;
}

const GitSignatureDTO& gitAuthor() {
  static const GitSignatureDTO author{"Ada", "ada@example.com", sampleTime(1)};
  return author;
}

const GitCommitDTO& gitCommit() {
  static const GitCommitDTO commit{"c0ffee",
                                   "Summary",
                                   "Body",
                                   gitAuthor(),
                                   GitSignatureDTO{"Grace", "g@example.com", sampleTime(2)},
                                   {"a", "b"},
                                   {GitCommitRefDTO{GitCommitRefDTO::Kind::tag, "v1"}}};
  return commit;
}

}  // namespace qv::contracts::testing
