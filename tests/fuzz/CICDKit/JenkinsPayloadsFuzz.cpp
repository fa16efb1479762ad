// Reads arbitrary bytes as every document the Jenkins provider decodes, and reads what each pending input
// asks for.
#include "CICDKit/jenkins/JenkinsPayloads.h"
#include "CICDKit/jenkins/JenkinsProvider.h"
#include "PayloadFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::cicd::jenkins;
  const auto body = qv::fuzz::bodyOf(data, size);
  const auto as = [&]<class T>(T*) { qv::fuzz::expectDecodedOrMalformed(&decodeJenkins<T>, body); };
  as(static_cast<JenkinsUser*>(nullptr));
  as(static_cast<JenkinsNode*>(nullptr));
  as(static_cast<JenkinsBuildList*>(nullptr));
  as(static_cast<JenkinsBuild*>(nullptr));
  as(static_cast<JenkinsWorkflowRun*>(nullptr));
  if (const auto inputs = decodeJenkins<std::vector<JenkinsPendingInput>>(body)) {
    for (const auto& input : *inputs) {
      const auto request = inputParameters(input.inputs.value_or(std::vector<JenkinsPendingInputParameter>{}));
      if (!request.parameters.empty() && !request.requestedValues.empty()) std::abort();
    }
  }
  return 0;
}
