// GraphQL endpoints of GitLab servers and the reading of mutation answers.
#include "CICDKit/gitlab/GitLabGraphQL.h"

#include "core/Coder.h"

namespace qv::cicd::gitlab {
namespace {

constexpr std::string_view malformed = "malformed GraphQL response";

// The first error's text of a non-empty "errors" array; none when there is none.
std::optional<std::string> firstError(const qv::Json& errors) {
  if (!errors.is_array() || errors.empty()) return std::nullopt;
  const auto& first = errors.front();
  if (first.is_string()) return first.get<std::string>();
  if (first.is_object()) {
    const auto message = first.find("message");
    if (message != first.end() && message->is_string()) return message->get<std::string>();
  }
  return std::string("GraphQL error");
}

}  // namespace

domain::Url gitLabGraphQLEndpoint(const domain::Url& apiRoot) {
  std::string path = apiRoot.rawPath();
  while (path.ends_with('/')) path.pop_back();
  if (const auto slash = path.rfind('/'); slash != std::string::npos && path.substr(slash + 1) == "v4")
    path.resize(slash);
  domain::Url endpoint = apiRoot;
  endpoint.setRawPath(path + "/graphql");
  return endpoint;
}

std::optional<std::string> graphQLFailure(std::string_view body, std::string_view field) {
  const auto json = qv::parseJson(body);
  if (!json || !json->is_object()) return std::string(malformed);
  if (const auto errors = json->find("errors"); errors != json->end())
    if (auto error = firstError(*errors)) return error;
  const auto data = json->find("data");
  if (data == json->end() || !data->is_object()) return std::string(malformed);
  const auto mutation = data->find(field);
  if (mutation == data->end() || !mutation->is_object()) return std::string(malformed);
  if (const auto errors = mutation->find("errors"); errors != mutation->end()) return firstError(*errors);
  return std::nullopt;
}

}  // namespace qv::cicd::gitlab
