// The GitHub pull-request provider's reads of what a pull request holds: its open review threads, the
// target branch's protection, commits, changed files and the conversation.
#include <nlohmann/json.hpp>

#include "CICDKit/ProviderSupport.h"
#include "CICDKit/ProviderTimestamp.h"
#include "CICDKit/github/GitHubReviewMapping.h"
#include "CICDKit/github/GitHubReviewProvider.h"

namespace qv::cicd::github {

namespace {

constexpr std::string_view threadsQuery =
    "query($owner: String!, $name: String!, $number: Int!, $after: String) {\n"
    "  repository(owner: $owner, name: $name) {\n"
    "    pullRequest(number: $number) {\n"
    "      reviewThreads(first: 100, after: $after) {\n"
    "        nodes { isResolved }\n"
    "        pageInfo { hasNextPage endCursor }\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "}";

// More pages than this and the count is not worth its requests.
constexpr int threadPageLimit = 10;

std::optional<std::pair<std::string, std::string>> ownerAndName(std::string_view fullName) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= fullName.size() && pieces.size() < 2) {
    auto end = fullName.find('/', start);
    if (pieces.size() == 1 || end == std::string_view::npos) end = fullName.size();
    if (end > start) pieces.emplace_back(fullName.substr(start, end - start));
    start = end + 1;
  }
  if (pieces.size() != 2) return std::nullopt;
  return std::pair{pieces[0], pieces[1]};
}

}  // namespace

ReviewCommit makeReviewCommit(const GHPullCommit& commit) {
  std::string author;
  if (commit.author)
    author = commit.author->login;
  else if (commit.commit.author && commit.commit.author->name)
    author = *commit.commit.author->name;
  const auto date = commit.commit.author ? parseProviderTimestamp(commit.commit.author->date) : std::nullopt;
  return ReviewCommit::make(commit.sha, commit.commit.message, std::move(author), date);
}

ReviewFile makeReviewFile(const GHPullFile& file) {
  ReviewFile result;
  result.path = file.filename;
  result.previousPath = file.previousFilename;
  result.additions = file.additions;
  result.deletions = file.deletions;
  result.patch = file.patch;
  // "changed" is GitHub's own word for a mode change; it and any other word stay "changed".
  const auto change = qv::fromRaw<ReviewFile::Change>(file.status);
  result.change = change.value_or(ReviewFile::Change::changed);
  return result;
}

concurrency::Async<std::optional<std::int64_t>> GitHubReviewProvider::reviewThreads(std::int64_t number,
                                                                                    ReviewProject project) {
  const auto names = ownerAndName(project.fullName);
  if (!names) co_return std::nullopt;
  const auto endpoint = gitHubGraphQLEndpoint(account_.apiRoot);
  std::int64_t total = 0;
  std::optional<std::string> cursor;
  for (int pages = 0; pages < threadPageLimit; ++pages) {
    qv::Json variables{{"owner", names->first}, {"name", names->second}, {"number", number}};
    if (cursor) variables["after"] = *cursor;
    auto body = jsonBody(qv::Json{{"query", threadsQuery}, {"variables", std::move(variables)}});
    if (!body) co_return std::nullopt;
    auto answer = co_await client_->graphQL(endpoint, std::move(*body));
    if (!answer) co_return std::nullopt;
    const auto page = readThreadPage(answer->body);
    if (!page) co_return std::nullopt;
    total += page->unresolved;
    if (!page->hasNextPage || !page->endCursor) co_return total;
    cursor = page->endCursor;
  }
  co_return std::nullopt;
}

concurrency::Async<ReviewProtection> GitHubReviewProvider::protection(std::string branch, ReviewProject project) {
  const auto encoded = branchInPath(branch);
  std::optional<GHBranch> found;
  if (auto read = co_await client_->get(repositoryPrefix(project) + "branches/" + encoded, {}, {}, true))
    if (auto decoded = decodeGitHubReview<GHBranch>(read->body)) found = std::move(*decoded);
  std::vector<GHRule> rules;
  if (auto read = co_await client_->get(repositoryPrefix(project) + "rules/branches/" + encoded, {}, {}, true))
    if (auto decoded = decodeGitHubReview<std::vector<GHRule>>(read->body)) rules = std::move(*decoded);
  std::optional<GHProtection> classic;
  if (found && found->isProtected.value_or(false))
    if (auto read = co_await client_->get(repositoryPrefix(project) + "branches/" + encoded + "/protection", {}, {}, true))
      if (auto decoded = decodeGitHubReview<GHProtection>(read->body)) classic = std::move(*decoded);
  co_return combinedProtection(found, rules, classic);
}

ReviewResult<std::vector<ReviewCommit>> GitHubReviewProvider::commits(std::int64_t number, ReviewProject project) {
  const auto path = repositoryPrefix(project) + "pulls/" + std::to_string(number) + "/commits";
  QV_CO_TRY(auto answer, co_await client_->get(path, hundredPerPage(), {}, true));
  QV_CO_TRY(auto found, decodeGitHubReview<std::vector<GHPullCommit>>(answer.body));
  std::vector<ReviewCommit> commits;
  for (const auto& commit : found) commits.push_back(makeReviewCommit(commit));
  co_return commits;
}

ReviewResult<std::vector<ReviewFile>> GitHubReviewProvider::files(std::int64_t number, ReviewProject project) {
  const auto path = repositoryPrefix(project) + "pulls/" + std::to_string(number) + "/files";
  QV_CO_TRY(auto answer, co_await client_->get(path, hundredPerPage(), {}, true));
  QV_CO_TRY(auto found, decodeGitHubReview<std::vector<GHPullFile>>(answer.body));
  std::vector<ReviewFile> files;
  for (const auto& file : found) files.push_back(makeReviewFile(file));
  co_return files;
}

ReviewResult<std::vector<ReviewComment>> GitHubReviewProvider::comments(std::int64_t number, ReviewProject project) {
  const auto number_ = std::to_string(number);
  QV_CO_TRY(auto issueAnswer,
            co_await client_->get(repositoryPrefix(project) + "issues/" + number_ + "/comments", hundredPerPage(), {}, true));
  QV_CO_TRY(auto issueComments, decodeGitHubReview<std::vector<GHIssueComment>>(issueAnswer.body));
  QV_CO_TRY(auto lineAnswer,
            co_await client_->get(repositoryPrefix(project) + "pulls/" + number_ + "/comments", hundredPerPage(), {}, true));
  QV_CO_TRY(auto lineComments, decodeGitHubReview<std::vector<GHReviewComment>>(lineAnswer.body));
  QV_CO_TRY(auto reviewAnswer,
            co_await client_->get(repositoryPrefix(project) + "pulls/" + number_ + "/reviews", hundredPerPage(), {}, true));
  QV_CO_TRY(auto reviews, decodeGitHubReview<std::vector<GHReview>>(reviewAnswer.body));
  co_return conversationComments(issueComments, lineComments, reviews);
}

}  // namespace qv::cicd::github
