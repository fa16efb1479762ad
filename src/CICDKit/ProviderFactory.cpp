// Endpoint rules per provider kind and the building of providers with their clients.
#include "CICDKit/ProviderFactory.h"

#include "core/Error.h"
#include "core/Text.h"

namespace qv::cicd {
namespace {

using domain::CIProviderKind;
namespace failure = domain::CIProviderFailureCase;

std::string_view trimmedSlashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

const HeaderMap gitHubHeaders{{"Accept", "application/vnd.github+json"},
                              {"X-GitHub-Api-Version", "2022-11-28"}};
const HeaderMap jsonHeaders{{"Accept", "application/json"}};

}  // namespace

namespace endpoints {

std::expected<domain::Url, domain::CIProviderFailure> apiRoot(CIProviderKind kind, std::string_view entered) {
  const std::string trimmed = qv::text::trimSpacesAndNewlines(entered);
  const auto refuse = [&] {
    return std::unexpected(domain::CIProviderFailure{failure::disallowedHost{trimmed}});
  };
  if (trimmed.empty()) return refuse();
  std::string_view rest = trimmed;
  if (const auto separator = rest.find("://"); separator != std::string_view::npos) {
    if (qv::text::lower(rest.substr(0, separator)) != "https") return refuse();
    rest.remove_prefix(separator + 3);
  }
  rest = trimmedSlashes(rest);
  std::string_view host = rest;
  std::string path;
  if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
    host = rest.substr(0, slash);
    const auto tail = trimmedSlashes(rest.substr(slash));
    if (!tail.empty()) path = "/" + std::string(tail);
  }
  if (host.empty() || host.find(' ') != std::string_view::npos) return refuse();
  std::string suffix;
  switch (kind) {
    case CIProviderKind::githubActions:
      suffix = host == gitHubAPIHost ? "" : "/api/v3";
      break;
    case CIProviderKind::gitlabCI:
      suffix = "/api/v4";
      break;
    case CIProviderKind::jenkins:
    case CIProviderKind::teamCity:
      suffix = path;
      break;
  }
  auto url = domain::Url::parse("https://" + std::string(host) + suffix);
  if (!url || !url->host()) return refuse();
  return std::move(*url);
}

std::string_view defaultHost(CIProviderKind kind) {
  switch (kind) {
    case CIProviderKind::githubActions:
      return gitHubAPIHost;
    case CIProviderKind::gitlabCI:
      return gitLabHost;
    case CIProviderKind::jenkins:
    case CIProviderKind::teamCity:
      return "";
  }
  return "";
}

std::pair<std::string_view, std::string_view> tokenScopes(CIProviderKind kind) {
  switch (kind) {
    case CIProviderKind::githubActions:
      return {"repo", "actions:write"};
    case CIProviderKind::gitlabCI:
      return {"read_api", "api"};
    case CIProviderKind::jenkins:
      return {"Overall/Read", "Job/Build"};
    case CIProviderKind::teamCity:
      return {"View Project", "Run Build"};
  }
  return {};
}

std::optional<domain::Url> tokenPage(CIProviderKind kind, std::string_view host) {
  std::string_view trimmed = trimmedSlashes(host);
  std::string_view page;
  switch (kind) {
    case CIProviderKind::githubActions:
      if (trimmed == gitHubAPIHost) trimmed = gitHubWebHost;
      page = "/settings/tokens";
      break;
    case CIProviderKind::gitlabCI:
      page = "/-/user_settings/personal_access_tokens";
      break;
    case CIProviderKind::jenkins:
      page = "/me/security/";
      break;
    case CIProviderKind::teamCity:
      page = "/profile.html?item=accessTokens";
      break;
  }
  auto url = domain::Url::parse("https://" + std::string(trimmed) + std::string(page));
  if (!url || !url->host()) return std::nullopt;
  return url;
}

}  // namespace endpoints

NetworkProviderFactory::NetworkProviderFactory(std::shared_ptr<HTTPTransport> transport,
                                               std::shared_ptr<CITokenSource> tokens, NowFunction now,
                                               ProviderConstructors constructors)
    : transport_(std::move(transport)),
      tokens_(std::move(tokens)),
      now_(std::move(now)),
      constructors_(std::move(constructors)) {}

std::shared_ptr<ProviderHTTPClient> NetworkProviderFactory::makeClient(const domain::CIAccount& account,
                                                                       ProviderRole role) const {
  const auto make = [&](CIAuthorizationStyle style, HeaderMap headers) {
    return std::make_shared<ProviderHTTPClient>(account, transport_, tokens_, std::move(style),
                                                std::move(headers), now_);
  };
  const bool reviews = role == ProviderRole::reviews;
  switch (account.kind) {
    case CIProviderKind::githubActions:
      return make(CIAuthorizationStyleCase::bearer{}, gitHubHeaders);
    case CIProviderKind::gitlabCI:
      return make(CIAuthorizationStyleCase::privateToken{}, reviews ? HeaderMap{} : jsonHeaders);
    case CIProviderKind::jenkins:
      if (reviews) return nullptr;
      return make(CIAuthorizationStyleCase::basic{account.login}, jsonHeaders);
    case CIProviderKind::teamCity:
      if (reviews) return nullptr;
      return make(CIAuthorizationStyleCase::bearer{}, jsonHeaders);
  }
  return nullptr;
}

std::shared_ptr<PipelineProvider> NetworkProviderFactory::makeProvider(const domain::CIAccount& account) {
  const ProviderConstructors::Pipeline* constructor = nullptr;
  switch (account.kind) {
    case CIProviderKind::githubActions:
      constructor = &constructors_.gitHubActions;
      break;
    case CIProviderKind::gitlabCI:
      constructor = &constructors_.gitLabCI;
      break;
    case CIProviderKind::jenkins:
      constructor = &constructors_.jenkins;
      break;
    case CIProviderKind::teamCity:
      constructor = &constructors_.teamCity;
      break;
  }
  QV_PRECONDITION(constructor && *constructor);
  return (*constructor)(account, makeClient(account, ProviderRole::pipelines), now_);
}

std::shared_ptr<CodeReviewProvider> NetworkProviderFactory::makeReviewProvider(
    const domain::CIAccount& account) {
  const ProviderConstructors::Review* constructor = nullptr;
  if (account.kind == CIProviderKind::githubActions) constructor = &constructors_.gitHubReviews;
  if (account.kind == CIProviderKind::gitlabCI) constructor = &constructors_.gitLabReviews;
  if (!constructor || !*constructor) return nullptr;
  return (*constructor)(account, makeClient(account, ProviderRole::reviews));
}

}  // namespace qv::cicd
