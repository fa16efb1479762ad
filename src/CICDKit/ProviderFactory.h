// Where each kind of CI provider's API lives, and the factory that builds an account's providers, each with
// a client of its own configured for that provider.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CICDKit/HTTPTransport.h"
#include "CICDKit/PipelineProvider.h"
#include "CICDKit/ProviderHTTPClient.h"
#include "CICDKit/TokenStore.h"
#include "domain/CIPipeline.h"
#include "domain/CIProviderFailure.h"

namespace qv::cicd {

namespace endpoints {

inline constexpr std::string_view gitHubAPIHost = "api.github.com";
inline constexpr std::string_view gitHubWebHost = "github.com";
inline constexpr std::string_view gitLabHost = "gitlab.com";

// The API root of what the owner typed: https only; GitHub hosts other than the public API get "/api/v3",
// GitLab "/api/v4" (a typed path dropped); Jenkins and TeamCity keep the typed path. A refusal is
// disallowedHost carrying the trimmed text.
std::expected<domain::Url, domain::CIProviderFailure> apiRoot(domain::CIProviderKind kind,
                                                              std::string_view entered);
// The public host of the kind; empty for self-hosted kinds.
std::string_view defaultHost(domain::CIProviderKind kind);
// What reading builds needs, then what starting them needs, in the provider's words.
std::pair<std::string_view, std::string_view> tokenScopes(domain::CIProviderKind kind);
// The page where a personal token is made.
std::optional<domain::Url> tokenPage(domain::CIProviderKind kind, std::string_view host);

}  // namespace endpoints

// The pull- and merge-request provider of one account (CICDKit/reviews/CodeReviewProvider.h).
class CodeReviewProvider;

// How the review model finds CI accounts and their review providers.
class CodeReviewAccounts {
 public:
  virtual ~CodeReviewAccounts() = default;
  virtual concurrency::Async<std::expected<std::vector<domain::CIAccount>, domain::CIProviderFailure>>
  accounts() = 0;
  // None for kinds without code review.
  virtual std::shared_ptr<CodeReviewProvider> reviewProvider(const domain::CIAccount& account) = 0;
};

class ProviderFactory {
 public:
  virtual ~ProviderFactory() = default;
  // Every kind has one.
  virtual std::shared_ptr<PipelineProvider> makeProvider(const domain::CIAccount& account) = 0;
  // None for Jenkins and TeamCity.
  virtual std::shared_ptr<CodeReviewProvider> makeReviewProvider(const domain::CIAccount& account) = 0;
};

// Which of an account's providers a client serves.
enum class ProviderRole { pipelines, reviews };

// The providers' constructors, given the account, its client and the clock; the providers themselves live
// in their own modules. A review constructor may be empty: the kind then has no review provider.
struct ProviderConstructors {
  using Pipeline = std::function<std::shared_ptr<PipelineProvider>(
      domain::CIAccount, std::shared_ptr<ProviderHTTPClient>, NowFunction)>;
  using Review = std::function<std::shared_ptr<CodeReviewProvider>(domain::CIAccount,
                                                                   std::shared_ptr<ProviderHTTPClient>)>;
  Pipeline gitHubActions, gitLabCI, jenkins, teamCity;
  Review gitHubReviews, gitLabReviews;
};

// Builds new providers at every call, each with a fresh client (its own cache and rate-limit deadline)
// over the one shared transport and token source.
class NetworkProviderFactory final : public ProviderFactory {
 public:
  NetworkProviderFactory(std::shared_ptr<HTTPTransport> transport, std::shared_ptr<CITokenSource> tokens,
                         NowFunction now, ProviderConstructors constructors);

  std::shared_ptr<PipelineProvider> makeProvider(const domain::CIAccount& account) override;
  std::shared_ptr<CodeReviewProvider> makeReviewProvider(const domain::CIAccount& account) override;
  // The client of one provider: its token header form and headers, by kind and role; none for review
  // clients of kinds without code review.
  std::shared_ptr<ProviderHTTPClient> makeClient(const domain::CIAccount& account, ProviderRole role) const;

 private:
  std::shared_ptr<HTTPTransport> transport_;
  std::shared_ptr<CITokenSource> tokens_;
  NowFunction now_;
  ProviderConstructors constructors_;
};

}  // namespace qv::cicd
