// Golden review answers of both hosts: each file under golden/reviews/gitlab and golden/reviews/github names
// the record it is read as, the answer, and the path at which reading fails (null when it reads).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "CICDKit/github/GitHubReviewPayloads.h"
#include "CICDKit/gitlab/GitLabReviewPayloads.h"
#include "core/Coder.h"

namespace qv::cicd {
namespace {

using Outcome = std::expected<void, domain::CIProviderFailure>;
using Reader = std::function<Outcome(const qv::Bytes&)>;

template <class T, auto decode>
Reader reader() {
  return [](const qv::Bytes& body) -> Outcome {
    auto decoded = decode(body);
    if (!decoded) return std::unexpected(decoded.error());
    return {};
  };
}

template <class T>
Reader gitLab() {
  return reader<T, &gitlab::decodeGitLabReview<T>>();
}

template <class T>
Reader gitHub() {
  return reader<T, &github::decodeGitHubReview<T>>();
}

void checkFolder(std::string_view host, const std::map<std::string, Reader>& readers) {
  const char* source = std::getenv("QV_SOURCE_DIR");
  const auto folder = std::filesystem::path(source ? source : ".") / "tests/CICDKit/golden/reviews" / host;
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
  EXPECT_GE(cases, 10u) << host;
}

TEST(ReviewPayloadGolden, GitLabAnswers) {
  using namespace gitlab;
  checkFolder("gitlab", {
                            {"GLMergeRequest", gitLab<GLMergeRequest>()},
                            {"GLApprovals", gitLab<GLApprovals>()},
                            {"GLMergeRequestRefs", gitLab<GLMergeRequestRefs>()},
                            {"GLTokenSelf", gitLab<GLTokenSelf>()},
                            {"GLReviewProject", gitLab<GLReviewProject>()},
                            {"std::vector<GLReviewer>", gitLab<std::vector<GLReviewer>>()},
                            {"std::vector<GLDiscussion>", gitLab<std::vector<GLDiscussion>>()},
                            {"std::vector<GLDiff>", gitLab<std::vector<GLDiff>>()},
                            {"std::vector<GLJob>", gitLab<std::vector<GLJob>>()},
                        });
}

TEST(ReviewPayloadGolden, GitHubAnswers) {
  using namespace github;
  checkFolder("github", {
                            {"GHPull", gitHub<GHPull>()},
                            {"GHReviewRepository", gitHub<GHReviewRepository>()},
                            {"std::vector<GHReview>", gitHub<std::vector<GHReview>>()},
                            {"GHCheckRuns", gitHub<GHCheckRuns>()},
                            {"GHCombinedStatus", gitHub<GHCombinedStatus>()},
                            {"std::vector<GHRule>", gitHub<std::vector<GHRule>>()},
                            {"GHReviewThreadsResponse", gitHub<GHReviewThreadsResponse>()},
                            {"GHSearchIssues", gitHub<GHSearchIssues>()},
                            {"std::vector<GHReviewComment>", gitHub<std::vector<GHReviewComment>>()},
                            {"std::vector<GHPullCommit>", gitHub<std::vector<GHPullCommit>>()},
                            {"std::vector<GHPullFile>", gitHub<std::vector<GHPullFile>>()},
                            {"std::vector<GHBranchName>", gitHub<std::vector<GHBranchName>>()},
                            {"GHComparison", gitHub<GHComparison>()},
                        });
}

}  // namespace
}  // namespace qv::cicd
