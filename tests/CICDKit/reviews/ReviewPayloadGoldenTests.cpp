// Golden GitLab review answers: each file under golden/reviews/gitlab names the record it is read as, the
// answer, and the path at which reading fails (null when it reads).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "CICDKit/gitlab/GitLabReviewPayloads.h"
#include "core/Coder.h"

namespace qv::cicd {
namespace {

using Reader = std::function<std::expected<void, domain::CIProviderFailure>(const qv::Bytes&)>;

template <class T>
Reader reader() {
  return [](const qv::Bytes& body) -> std::expected<void, domain::CIProviderFailure> {
    auto decoded = gitlab::decodeGitLabReview<T>(body);
    if (!decoded) return std::unexpected(decoded.error());
    return {};
  };
}

TEST(ReviewPayloadGolden, GitLabAnswers) {
  using namespace gitlab;
  const std::map<std::string, Reader> readers{
      {"GLMergeRequest", reader<GLMergeRequest>()},
      {"GLApprovals", reader<GLApprovals>()},
      {"GLMergeRequestRefs", reader<GLMergeRequestRefs>()},
      {"GLTokenSelf", reader<GLTokenSelf>()},
      {"GLReviewProject", reader<GLReviewProject>()},
      {"std::vector<GLReviewer>", reader<std::vector<GLReviewer>>()},
      {"std::vector<GLDiscussion>", reader<std::vector<GLDiscussion>>()},
      {"std::vector<GLDiff>", reader<std::vector<GLDiff>>()},
      {"std::vector<GLJob>", reader<std::vector<GLJob>>()},
  };
  const char* source = std::getenv("QV_SOURCE_DIR");
  const auto folder = std::filesystem::path(source ? source : ".") / "tests/CICDKit/golden/reviews/gitlab";
  std::size_t cases = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path());
    const auto golden = qv::parseJson(std::string(std::istreambuf_iterator<char>(in), {})).value();
    const auto name = entry.path().filename().string();
    const auto read = readers.find(golden["record"].get<std::string>());
    ASSERT_NE(read, readers.end()) << name;
    const auto outcome = read->second(qv::Bytes::fromText(golden["answer"].dump()));
    ++cases;
    if (golden["failsAt"].is_null()) {
      EXPECT_TRUE(outcome) << name;
      continue;
    }
    ASSERT_FALSE(outcome) << name;
    const auto* malformed = std::get_if<domain::CIProviderFailureCase::malformedResponse>(&outcome.error());
    ASSERT_TRUE(malformed) << name;
    EXPECT_TRUE(malformed->description.starts_with(golden["failsAt"].get<std::string>() + ":"))
        << name << ": " << malformed->description;
  }
  EXPECT_GE(cases, 20u);
}

}  // namespace
}  // namespace qv::cicd
