// The GitHub pull-request provider's branch and label reads, comparisons, and every change it makes.
#include <cctype>

#include <nlohmann/json.hpp>

#include "CICDKit/ProviderSupport.h"
#include "CICDKit/github/GitHubReviewMapping.h"
#include "CICDKit/github/GitHubReviewProvider.h"

namespace qv::cicd::github {

namespace {

using domain::CIProviderFailure;
namespace Failure = domain::CIProviderFailureCase;

constexpr std::string_view enableAutoMerge =
    "mutation($input: EnablePullRequestAutoMergeInput!) { enablePullRequestAutoMerge(input: $input) { clientMutationId } }";
constexpr std::string_view disableAutoMerge =
    "mutation($input: DisablePullRequestAutoMergeInput!) { disablePullRequestAutoMerge(input: $input) { clientMutationId } }";

std::string pullPath(const ReviewProject& project, std::int64_t number, std::string_view rest = {}) {
  return repositoryPrefix(project) + "pulls/" + std::to_string(number) + std::string(rest);
}

std::expected<void, ReviewFailure> done() { return {}; }

}  // namespace

ReviewResult<bool> GitHubReviewProvider::branchExists(std::string branch, ReviewProject project) {
  auto answer = co_await client_->get(repositoryPrefix(project) + "branches/" + branchInPath(branch), {}, {}, false);
  if (answer) co_return true;
  if (std::holds_alternative<Failure::notFound>(answer.error())) co_return false;
  co_return std::unexpected(std::move(answer).error());
}

ReviewResult<std::vector<std::string>> GitHubReviewProvider::branches(ReviewProject project) {
  QV_CO_TRY(auto answer, co_await client_->get(repositoryPrefix(project) + "branches", hundredPerPage(), {}, true));
  QV_CO_TRY(auto found, decodeGitHubReview<std::vector<GHBranchName>>(answer.body));
  std::vector<std::string> names;
  for (auto& branch : found) names.push_back(std::move(branch.name));
  co_return names;
}

ReviewResult<std::vector<ReviewLabel>> GitHubReviewProvider::labels(ReviewProject project) {
  QV_CO_TRY(auto answer, co_await client_->get(repositoryPrefix(project) + "labels", hundredPerPage(), {}, true));
  QV_CO_TRY(auto found, decodeGitHubReview<std::vector<GHLabel>>(answer.body));
  std::vector<ReviewLabel> labels;
  for (auto& label : found) labels.push_back(ReviewLabel::make(std::move(label.name), std::move(label.color)));
  co_return labels;
}

ReviewResult<ReviewComparison> GitHubReviewProvider::compare(std::string base, std::string head,
                                                             ReviewProject project) {
  const auto path = repositoryPrefix(project) + "compare/" + branchInPath(base) + "..." + branchInPath(head);
  QV_CO_TRY(auto answer, co_await client_->get(path, {}, {}, false));
  QV_CO_TRY(auto found, decodeGitHubReview<GHComparison>(answer.body));
  ReviewComparison comparison;
  comparison.aheadBy = found.aheadBy;
  for (const auto& commit : found.commits.value_or(std::vector<GHPullCommit>{}))
    comparison.commits.push_back(makeReviewCommit(commit));
  if (found.files) comparison.changedFiles = static_cast<std::int64_t>(found.files->size());
  co_return comparison;
}

ReviewResult<ReviewCreation> GitHubReviewProvider::create(ReviewDraft draft, ReviewProject project) {
  QV_CO_TRY(auto opening, jsonBody(qv::Json{{"title", draft.title},
                                            {"head", draft.sourceBranch},
                                            {"base", draft.targetBranch},
                                            {"body", draft.body},
                                            {"draft", draft.isDraft}}));
  QV_CO_TRY(auto answer, co_await client_->post(repositoryPrefix(project) + "pulls", {}, std::move(opening)));
  QV_CO_TRY(auto created, decodeGitHubReview<GHPull>(answer.body));
  ReviewCreation creation{pullSummary(created), {}};
  const auto number = std::to_string(created.number);
  // Once the pull request exists, labels and reviewers that do not apply are reported, never a failure.
  if (!draft.labels.empty()) {
    bool applied = false;
    if (auto body = jsonBody(qv::Json{{"labels", draft.labels}})) {
      const auto answer = co_await client_->post(repositoryPrefix(project) + "issues/" + number + "/labels", {}, std::move(*body));
      applied = answer.has_value();
    }
    if (!applied) creation.warnings.emplace_back(ReviewCreationWarningCase::labelsNotApplied{draft.labels});
  }
  if (!draft.reviewers.empty()) {
    bool assigned = false;
    if (auto body = jsonBody(qv::Json{{"reviewers", draft.reviewers}})) {
      const auto answer = co_await client_->post(pullPath(project, created.number, "/requested_reviewers"), {}, std::move(*body));
      assigned = answer.has_value();
    }
    if (!assigned) creation.warnings.emplace_back(ReviewCreationWarningCase::reviewersNotAssigned{draft.reviewers});
  }
  co_return creation;
}

ReviewResult<void> GitHubReviewProvider::approve(std::int64_t number, std::string headSHA, ReviewProject project) {
  QV_CO_TRY(auto bytes, jsonBody(qv::Json{{"commit_id", headSHA}, {"event", "APPROVE"}}));
  QV_CO_TRY_VOID(co_await client_->post(pullPath(project, number, "/reviews"), {}, std::move(bytes)));
  co_return done();
}

ReviewResult<void> GitHubReviewProvider::comment(std::int64_t number, std::string body, ReviewProject project) {
  QV_CO_TRY(auto bytes, jsonBody(qv::Json{{"body", body}}));
  const auto path = repositoryPrefix(project) + "issues/" + std::to_string(number) + "/comments";
  QV_CO_TRY_VOID(co_await client_->post(path, {}, std::move(bytes)));
  co_return done();
}

// ReviewChangedMeanwhile, posting nothing, when the pull request's head is no longer `headSHA`.
ReviewResult<void> GitHubReviewProvider::commentOnLine(std::int64_t number, ReviewLineTarget target,
                                                       std::string body, std::string headSHA, ReviewProject project) {
  const auto line = target.newLine ? target.newLine : target.oldLine;
  if (!line) co_return std::unexpected(CIProviderFailure{Failure::malformedResponse{"line without a number"}});
  // A line number means something only in the diff the caller saw: once the head moved, post nothing.
  QV_CO_TRY(auto answer, co_await client_->get(pullPath(project, number), {}, {}, false));
  QV_CO_TRY(auto pull, decodeGitHubReview<GHPull>(answer.body));
  if (pull.head.sha != headSHA) co_return std::unexpected(ReviewChangedMeanwhile{});
  QV_CO_TRY(auto bytes, jsonBody(qv::Json{{"body", body},
                                          {"commit_id", headSHA},
                                          {"path", target.path},
                                          {"line", *line},
                                          {"side", target.newLine ? "RIGHT" : "LEFT"}}));
  QV_CO_TRY_VOID(co_await client_->post(pullPath(project, number, "/comments"), {}, std::move(bytes)));
  co_return done();
}

ReviewResult<void> GitHubReviewProvider::reply(std::int64_t number, std::string commentID, std::string body,
                                               ReviewProject project) {
  QV_CO_TRY(auto bytes, jsonBody(qv::Json{{"body", body}}));
  // The id is GitHub's decimal number; encoding it keeps a stray "/" or "?" inside the path.
  const auto path = pullPath(project, number, "/comments/") + encodedSegment(commentID) + "/replies";
  QV_CO_TRY_VOID(co_await client_->post(path, {}, std::move(bytes)));
  co_return done();
}

ReviewResult<void> GitHubReviewProvider::edit(std::int64_t number, std::string title, std::string body,
                                              ReviewProject project) {
  QV_CO_TRY(auto bytes, jsonBody(qv::Json{{"title", title}, {"body", body}}));
  QV_CO_TRY_VOID(co_await client_->patch(pullPath(project, number), std::move(bytes)));
  co_return done();
}

ReviewResult<void> GitHubReviewProvider::setOpen(std::int64_t number, bool open, ReviewProject project) {
  QV_CO_TRY(auto bytes, jsonBody(qv::Json{{"state", open ? "open" : "closed"}}));
  QV_CO_TRY_VOID(co_await client_->patch(pullPath(project, number), std::move(bytes)));
  co_return done();
}

ReviewResult<void> GitHubReviewProvider::requestReview(std::int64_t number, ReviewerState reviewer,
                                                       ReviewProject project) {
  QV_CO_TRY(auto bytes, jsonBody(qv::Json{{"reviewers", std::vector<std::string>{reviewer.login}}}));
  QV_CO_TRY_VOID(co_await client_->post(pullPath(project, number, "/requested_reviewers"), {}, std::move(bytes)));
  co_return done();
}

ReviewResult<void> GitHubReviewProvider::updateBranch(std::int64_t number, std::string expectedHeadSHA,
                                                      ReviewProject project) {
  QV_CO_TRY(auto bytes, jsonBody(qv::Json{{"expected_head_sha", expectedHeadSHA}}));
  QV_CO_TRY_VOID(co_await client_->put(pullPath(project, number, "/update-branch"), {}, std::move(bytes)));
  co_return done();
}

ReviewResult<void> GitHubReviewProvider::setAutoMerge(std::int64_t number, bool enabled,
                                                      std::optional<ReviewMergeMethod> method,
                                                      std::string expectedHeadSHA, ReviewProject project) {
  QV_CO_TRY(auto answer, co_await client_->get(pullPath(project, number), {}, {}, true));
  QV_CO_TRY(auto pull, decodeGitHubReview<GHPull>(answer.body));
  if (!pull.nodeID) co_return std::unexpected(CIProviderFailure{Failure::malformedResponse{"pull without node_id"}});
  qv::Json input{{"pullRequestId", *pull.nodeID}};
  if (enabled) {
    input["expectedHeadOid"] = expectedHeadSHA;
    if (method) {
      std::string word(qv::rawValue(*method));
      for (auto& letter : word) letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
      input["mergeMethod"] = word;
    }
  }
  QV_CO_TRY(auto bytes, jsonBody(qv::Json{{"query", enabled ? enableAutoMerge : disableAutoMerge},
                                          {"variables", {{"input", input}}}}));
  QV_CO_TRY(auto reply, co_await client_->graphQL(gitHubGraphQLEndpoint(account_.apiRoot), std::move(bytes)));
  const auto field = enabled ? "enablePullRequestAutoMerge" : "disablePullRequestAutoMerge";
  if (auto failure = graphQLFailure(reply.body, field)) co_return std::unexpected(graphQLMutationFailure(std::move(*failure)));
  co_return done();
}

ReviewResult<void> GitHubReviewProvider::merge(std::int64_t number, std::string headSHA,
                                               std::optional<ReviewMergeMethod> method, ReviewProject project) {
  qv::Json body{{"sha", headSHA}};
  if (method) body["merge_method"] = std::string(qv::rawValue(*method));
  QV_CO_TRY(auto bytes, jsonBody(body));
  QV_CO_TRY_VOID(co_await client_->put(pullPath(project, number, "/merge"), {}, std::move(bytes)));
  co_return done();
}

}  // namespace qv::cicd::github
