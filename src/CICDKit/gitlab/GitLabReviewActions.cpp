// The GitLab merge-request provider's file, comment and branch reads, and every change it makes.
#include <nlohmann/json.hpp>

#include "CICDKit/ProviderSupport.h"
#include "CICDKit/gitlab/GitLabGraphQL.h"
#include "CICDKit/gitlab/GitLabReviewProvider.h"

namespace qv::cicd::gitlab {

namespace {

using domain::CIProviderFailure;
namespace Failure = domain::CIProviderFailureCase;

constexpr std::string_view rereviewMutation =
    "mutation($projectPath: ID!, $iid: String!, $userId: UserID!) {\n"
    "  mergeRequestReviewerRereview(input: {projectPath: $projectPath, iid: $iid, userId: $userId}) {\n"
    "    errors\n"
    "  }\n"
    "}";

}  // namespace

ReviewResult<std::vector<ReviewFile>> GitLabReviewProvider::files(std::int64_t number, ReviewProject project) {
  QueryItems query{{"per_page", "100"}};
  QV_CO_TRY(auto answer, co_await client_->get(mergeRequestPath(project, number, "/diffs"), std::move(query), {}, true));
  QV_CO_TRY(auto diffs, decodeGitLabReview<std::vector<GLDiff>>(answer.body));
  std::vector<ReviewFile> files;
  for (const auto& diff : diffs) files.push_back(makeReviewFile(diff));
  co_return files;
}

ReviewResult<std::vector<ReviewComment>> GitLabReviewProvider::comments(std::int64_t number, ReviewProject project) {
  QueryItems query{{"per_page", "100"}};
  QV_CO_TRY(auto answer,
            co_await client_->get(mergeRequestPath(project, number, "/discussions"), std::move(query), {}, true));
  QV_CO_TRY(auto discussions, decodeGitLabReview<std::vector<GLDiscussion>>(answer.body));
  co_return makeReviewComments(discussions);
}

ReviewResult<ReviewComparison> GitLabReviewProvider::compare(std::string base, std::string head,
                                                             ReviewProject project) {
  QueryItems query{{"from", std::move(base)}, {"to", std::move(head)}};
  QV_CO_TRY(auto answer, co_await client_->get(reviewProjectPrefix(project) + "repository/compare", std::move(query), {}, false));
  QV_CO_TRY(auto found, decodeGitLabReview<GLCompare>(answer.body));
  ReviewComparison comparison;
  for (const auto& commit : found.commits.value_or(std::vector<GLCommit>{}))
    comparison.commits.push_back(makeReviewCommit(commit));
  sortCommitsOldestFirst(comparison.commits);
  comparison.aheadBy = static_cast<std::int64_t>(comparison.commits.size());
  if (found.diffs) comparison.changedFiles = static_cast<std::int64_t>(found.diffs->size());
  co_return comparison;
}

ReviewResult<bool> GitLabReviewProvider::branchExists(std::string branch, ReviewProject project) {
  auto answer = co_await client_->get(reviewProjectPrefix(project) + "repository/branches/" + encodedSegment(branch), {}, {}, false);
  if (answer) co_return true;
  if (std::holds_alternative<Failure::notFound>(answer.error())) co_return false;
  co_return std::unexpected(std::move(answer).error());
}

ReviewResult<std::vector<std::string>> GitLabReviewProvider::branches(ReviewProject project) {
  QueryItems query{{"per_page", "100"}};
  QV_CO_TRY(auto answer, co_await client_->get(reviewProjectPrefix(project) + "repository/branches", std::move(query), {}, true));
  QV_CO_TRY(auto found, decodeGitLabReview<std::vector<GLBranchName>>(answer.body));
  std::vector<std::string> names;
  for (auto& branch : found) names.push_back(std::move(branch.name));
  co_return names;
}

ReviewResult<std::vector<ReviewLabel>> GitLabReviewProvider::labels(ReviewProject project) {
  QueryItems query{{"per_page", "100"}};
  QV_CO_TRY(auto answer, co_await client_->get(reviewProjectPrefix(project) + "labels", std::move(query), {}, true));
  QV_CO_TRY(auto found, decodeGitLabReview<std::vector<GLLabel>>(answer.body));
  std::vector<ReviewLabel> labels;
  for (auto& label : found) labels.push_back(ReviewLabel::make(std::move(label.name), std::move(label.color)));
  co_return labels;
}

ReviewResult<ReviewCreation> GitLabReviewProvider::create(ReviewDraft draft, ReviewProject project) {
  std::vector<std::int64_t> reviewerIDs;
  std::vector<std::string> notAssigned;
  // A reviewer who cannot be found is reported, never a reason not to open the request.
  for (const auto& name : draft.reviewers) {
    QueryItems query{{"username", name}};
    auto answer = co_await client_->get("users", std::move(query), {}, false);
    std::optional<std::int64_t> id;
    if (answer)
      if (auto users = decodeGitLabReview<std::vector<GLUserRef>>(answer->body); users && !users->empty())
        id = users->front().id;
    if (id)
      reviewerIDs.push_back(*id);
    else
      notAssigned.push_back(name);
  }
  qv::Json body{{"source_branch", draft.sourceBranch},
                {"target_branch", draft.targetBranch},
                {"title", draft.isDraft ? "Draft: " + draft.title : draft.title},
                {"description", draft.body}};
  if (!draft.labels.empty()) {
    std::string joined;
    for (const auto& label : draft.labels) joined += (joined.empty() ? "" : ",") + label;
    body["labels"] = joined;
  }
  if (!reviewerIDs.empty()) body["reviewer_ids"] = reviewerIDs;
  QV_CO_TRY(auto bytes, jsonBody(body));
  QV_CO_TRY(auto answer, co_await client_->post(reviewProjectPrefix(project) + "merge_requests", {}, std::move(bytes)));
  QV_CO_TRY(auto created, decodeGitLabReview<GLMergeRequest>(answer.body));
  ReviewCreation creation{makeReviewSummary(created), {}};
  if (!notAssigned.empty())
    creation.warnings.emplace_back(ReviewCreationWarningCase::reviewersNotAssigned{std::move(notAssigned)});
  co_return creation;
}

ReviewResult<void> GitLabReviewProvider::approve(std::int64_t number, std::string headSHA, ReviewProject project) {
  QV_CO_TRY(auto bytes, jsonBody(qv::Json{{"sha", headSHA}}));
  QV_CO_TRY_VOID(co_await client_->post(mergeRequestPath(project, number, "/approve"), {}, std::move(bytes)));
  co_return std::expected<void, ReviewFailure>{};
}

ReviewResult<void> GitLabReviewProvider::comment(std::int64_t number, std::string body, ReviewProject project) {
  QV_CO_TRY(auto bytes, jsonBody(qv::Json{{"body", body}}));
  QV_CO_TRY_VOID(co_await client_->post(mergeRequestPath(project, number, "/notes"), {}, std::move(bytes)));
  co_return std::expected<void, ReviewFailure>{};
}

// ReviewChangedMeanwhile, posting nothing, when the merge request's head is no longer `headSHA`.
ReviewResult<void> GitLabReviewProvider::commentOnLine(std::int64_t number, ReviewLineTarget target,
                                                       std::string body, std::string headSHA, ReviewProject project) {
  QV_CO_TRY(auto answer, co_await client_->get(mergeRequestPath(project, number), {}, {}, false));
  QV_CO_TRY(auto refs, decodeGitLabReview<GLMergeRequestRefs>(answer.body));
  if (!refs.diffRefs)
    co_return std::unexpected(CIProviderFailure{Failure::malformedResponse{"merge request without diff_refs"}});
  if (refs.diffRefs->headSHA != headSHA) co_return std::unexpected(ReviewChangedMeanwhile{});
  qv::Json position{{"position_type", "text"},
                    {"base_sha", refs.diffRefs->baseSHA},
                    {"start_sha", refs.diffRefs->startSHA},
                    {"head_sha", refs.diffRefs->headSHA},
                    {"new_path", target.path},
                    {"old_path", target.oldPath.value_or(target.path)}};
  if (target.newLine) position["new_line"] = *target.newLine;
  if (target.oldLine) position["old_line"] = *target.oldLine;
  QV_CO_TRY(auto bytes, jsonBody(qv::Json{{"body", body}, {"position", position}}));
  QV_CO_TRY_VOID(co_await client_->post(mergeRequestPath(project, number, "/discussions"), {}, std::move(bytes)));
  co_return std::expected<void, ReviewFailure>{};
}

ReviewResult<void> GitLabReviewProvider::reply(std::int64_t number, std::string commentID, std::string body,
                                               ReviewProject project) {
  QV_CO_TRY(auto bytes, jsonBody(qv::Json{{"body", body}}));
  // The thread id is GitLab's own hexadecimal text; encoding it keeps a stray "/" or "?" inside the path.
  const auto path = mergeRequestPath(project, number, "/discussions/") + encodedSegment(commentID) + "/notes";
  QV_CO_TRY_VOID(co_await client_->post(path, {}, std::move(bytes)));
  co_return std::expected<void, ReviewFailure>{};
}

ReviewResult<void> GitLabReviewProvider::edit(std::int64_t number, std::string title, std::string body,
                                              ReviewProject project) {
  QV_CO_TRY(auto bytes, jsonBody(qv::Json{{"title", title}, {"description", body}}));
  QV_CO_TRY_VOID(co_await client_->put(mergeRequestPath(project, number), {}, std::move(bytes)));
  co_return std::expected<void, ReviewFailure>{};
}

ReviewResult<void> GitLabReviewProvider::setOpen(std::int64_t number, bool open, ReviewProject project) {
  QV_CO_TRY(auto bytes, jsonBody(qv::Json{{"state_event", open ? "reopen" : "close"}}));
  QV_CO_TRY_VOID(co_await client_->put(mergeRequestPath(project, number), {}, std::move(bytes)));
  co_return std::expected<void, ReviewFailure>{};
}

ReviewResult<void> GitLabReviewProvider::requestReview(std::int64_t number, ReviewerState reviewer,
                                                       ReviewProject project) {
  if (!reviewer.userID)
    co_return std::unexpected(
        CIProviderFailure{Failure::malformedResponse{"reviewer " + reviewer.login + " without id"}});
  const qv::Json document{
      {"query", rereviewMutation},
      {"variables",
       {{"projectPath", project.fullName},
        {"iid", std::to_string(number)},
        {"userId", "gid://gitlab/User/" + std::to_string(*reviewer.userID)}}}};
  QV_CO_TRY(auto bytes, jsonBody(document));
  QV_CO_TRY(auto answer, co_await client_->graphQL(gitLabGraphQLEndpoint(account_.apiRoot), std::move(bytes)));
  if (auto failure = cicd::graphQLFailure(answer.body, "mergeRequestReviewerRereview"))
    co_return std::unexpected(graphQLMutationFailure(std::move(*failure)));
  co_return std::expected<void, ReviewFailure>{};
}

// A rebase; GitLab takes no expected head for it.
ReviewResult<void> GitLabReviewProvider::updateBranch(std::int64_t number, std::string, ReviewProject project) {
  QV_CO_TRY_VOID(co_await client_->put(mergeRequestPath(project, number, "/rebase"), {}, std::nullopt));
  co_return std::expected<void, ReviewFailure>{};
}

ReviewResult<void> GitLabReviewProvider::setAutoMerge(std::int64_t number, bool enabled,
                                                      std::optional<ReviewMergeMethod> method,
                                                      std::string expectedHeadSHA, ReviewProject project) {
  if (enabled) {
    qv::Json body{{"sha", expectedHeadSHA}, {"auto_merge", true}, {"merge_when_pipeline_succeeds", true}};
    if (method == ReviewMergeMethod::squash) body["squash"] = true;
    QV_CO_TRY(auto bytes, jsonBody(body));
    QV_CO_TRY_VOID(co_await client_->put(mergeRequestPath(project, number, "/merge"), {}, std::move(bytes)));
    co_return std::expected<void, ReviewFailure>{};
  }
  auto cancelled = co_await client_->post(mergeRequestPath(project, number, "/cancel_auto_merge"), {}, std::nullopt);
  if (cancelled) co_return std::expected<void, ReviewFailure>{};
  if (!std::holds_alternative<Failure::notFound>(cancelled.error()))
    co_return std::unexpected(std::move(cancelled).error());
  // Servers older than the automatic-merge endpoints know only the pipeline form.
  QV_CO_TRY_VOID(co_await client_->post(mergeRequestPath(project, number, "/cancel_merge_when_pipeline_succeeds"), {},
                                        std::nullopt));
  co_return std::expected<void, ReviewFailure>{};
}

ReviewResult<void> GitLabReviewProvider::merge(std::int64_t number, std::string headSHA,
                                               std::optional<ReviewMergeMethod> method, ReviewProject project) {
  qv::Json body{{"sha", headSHA}};
  if (method == ReviewMergeMethod::squash) body["squash"] = true;
  QV_CO_TRY(auto bytes, jsonBody(body));
  QV_CO_TRY_VOID(co_await client_->put(mergeRequestPath(project, number, "/merge"), {}, std::move(bytes)));
  co_return std::expected<void, ReviewFailure>{};
}

}  // namespace qv::cicd::gitlab
