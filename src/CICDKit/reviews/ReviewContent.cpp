// The commit's title and body.
#include "CICDKit/reviews/ReviewContent.h"

#include "core/Text.h"

namespace qv::cicd {

namespace {

// The first line feed that stands alone: a carriage return and line feed together are one other break.
std::size_t loneLineFeed(const std::string& message) {
  for (std::size_t index = message.find('\n'); index != std::string::npos; index = message.find('\n', index + 1))
    if (index == 0 || message[index - 1] != '\r') return index;
  return std::string::npos;
}

}  // namespace

ReviewCommit ReviewCommit::make(std::string sha, std::string message, std::string author,
                                std::optional<qv::Timestamp> date) {
  std::string title = message.substr(0, loneLineFeed(message));
  return ReviewCommit{std::move(sha), std::move(title), std::move(message), std::move(author), date};
}

std::string ReviewCommit::body() const {
  const auto lineFeed = loneLineFeed(message);
  if (lineFeed == std::string::npos) return {};
  return qv::text::trimSpacesAndNewlines(std::string_view(message).substr(lineFeed + 1));
}

}  // namespace qv::cicd
