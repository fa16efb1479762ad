// Finds which of the owner's GitHub and GitLab accounts can see the repository behind a git remote.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "CICDKit/ProviderFactory.h"
#include "CICDKit/reviews/CodeReviewProvider.h"

namespace qv::cicd {

namespace ReviewLocationCase {
struct found {
  domain::CIAccount account;
  std::shared_ptr<CodeReviewProvider> provider;
  ReviewProject project;
};
// Not a network repository address: the caller's remote text, unchanged.
struct localAddress {
  std::string remote;
};
// No GitHub or GitLab account serves the host; which review host its name suggests, if any.
struct noAccount {
  std::string host;
  std::optional<ReviewHost> likely;
};
// Accounts serve the host but none could show the repository; the last lookup failure, if any.
struct notVisible {
  RemoteRepositoryAddress address;
  std::vector<domain::CIAccount> accounts;
  std::optional<domain::CIProviderFailure> failure;
};
struct accountsUnavailable {};
}  // namespace ReviewLocationCase

using ReviewLocation = std::variant<ReviewLocationCase::found, ReviewLocationCase::localAddress,
                                    ReviewLocationCase::noAccount, ReviewLocationCase::notVisible,
                                    ReviewLocationCase::accountsUnavailable>;

// The review host a canonical host name suggests: GitHub wins when it names both.
std::optional<ReviewHost> likelyReviewHost(std::string_view host);
// The canonical form of the host of the account's API root; empty when it has none.
std::string reviewWebHost(const domain::CIAccount& account);
// A GitHub Actions or GitLab CI account whose web host is the given canonical host.
bool servesReviews(const domain::CIAccount& account, std::string_view host);

// Keeps nothing between calls; the first account, in the source's order, whose provider finds the project wins.
struct ReviewLocator {
  std::shared_ptr<CodeReviewAccounts> accounts;

  // Never fails: every failure becomes one of the outcomes. Lookups run one at a time.
  concurrency::Async<ReviewLocation> locate(std::string remote, std::optional<std::string> resolvedHost = {}) const;
};

}  // namespace qv::cicd
