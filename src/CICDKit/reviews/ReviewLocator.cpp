// Matching a git remote to the owner's review accounts.
#include "CICDKit/reviews/ReviewLocator.h"

namespace qv::cicd {

std::optional<ReviewHost> likelyReviewHost(std::string_view host) {
  if (host == "github.com" || host.find("github") != std::string_view::npos) return ReviewHost::github;
  if (host == "gitlab.com" || host.find("gitlab") != std::string_view::npos) return ReviewHost::gitlab;
  return std::nullopt;
}

std::string reviewWebHost(const domain::CIAccount& account) {
  auto host = account.apiRoot.host().value_or("");
  // Remote addresses carry IPv6 hosts without their brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return RemoteRepositoryAddress::canonicalHost(host);
}

bool servesReviews(const domain::CIAccount& account, std::string_view host) {
  // An API root without a host never matches.
  return reviewHostForKind(account.kind) && !host.empty() && reviewWebHost(account) == host;
}

concurrency::Async<ReviewLocation> ReviewLocator::locate(std::string remote,
                                                         std::optional<std::string> resolvedHost) const {
  auto address = RemoteRepositoryAddress::parse(remote, resolvedHost);
  if (!address) co_return ReviewLocationCase::localAddress{std::move(remote)};
  const auto source = accounts;
  auto all = co_await source->accounts();
  if (!all) co_return ReviewLocationCase::accountsUnavailable{};
  std::vector<domain::CIAccount> matching;
  for (auto& account : *all)
    if (servesReviews(account, address->host())) matching.push_back(std::move(account));
  if (matching.empty()) co_return ReviewLocationCase::noAccount{address->host(), likelyReviewHost(address->host())};

  std::optional<domain::CIProviderFailure> lastFailure;
  for (const auto& account : matching) {
    const auto provider = source->reviewProvider(account);
    if (!provider) continue;
    auto project = co_await provider->project(*address);
    if (project) co_return ReviewLocationCase::found{account, provider, std::move(*project)};
    if (const auto* failure = std::get_if<domain::CIProviderFailure>(&project.error()))
      lastFailure = *failure;
    else
      lastFailure = domain::CIProviderFailureCase::malformedResponse{"the review changed meanwhile"};
  }
  co_return ReviewLocationCase::notVisible{std::move(*address), std::move(matching), std::move(lastFailure)};
}

}  // namespace qv::cicd
