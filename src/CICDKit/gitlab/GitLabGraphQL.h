// Where a GitLab server answers GraphQL, and how a GraphQL mutation's answer tells of failure; shared by the
// pipeline provider's job retry and the merge-request reviews.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "domain/Url.h"

namespace qv::cicd::gitlab {

// The API root with a last "v4" segment dropped and "graphql" appended: .../api/v4 gives .../api/graphql.
domain::Url gitLabGraphQLEndpoint(const domain::Url& apiRoot);
// The first error of the answer or of the named mutation field; none when the mutation succeeded;
// "malformed GraphQL response" for an answer without the objects it must hold.
std::optional<std::string> graphQLFailure(std::string_view body, std::string_view field);

}  // namespace qv::cicd::gitlab
