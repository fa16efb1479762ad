// Reads arbitrary bytes as every document the GitLab CI provider decodes.
#include "CICDKit/gitlab/GitLabPayloads.h"
#include "PayloadFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::cicd::gitlab;
  const auto body = qv::fuzz::bodyOf(data, size);
  const auto as = [&]<class T>(T*) { qv::fuzz::expectDecodedOrMalformed(&decodeGitLab<T>, body); };
  as(static_cast<GitLabUser*>(nullptr));
  as(static_cast<std::vector<GitLabProject>*>(nullptr));
  as(static_cast<std::vector<GitLabPipeline>*>(nullptr));
  as(static_cast<GitLabPipeline*>(nullptr));
  as(static_cast<std::vector<GitLabJob>*>(nullptr));
  as(static_cast<std::vector<GitLabBranch>*>(nullptr));
  as(static_cast<std::vector<GitLabCommit>*>(nullptr));
  as(static_cast<std::vector<GitLabPipelineVariable>*>(nullptr));
  return 0;
}
