// Listening servers and environment files joined, listening ones first, less the saved connections.
#include "AgentCore/databases/DatabaseSuggestionSources.h"

#include <gtest/gtest.h>

#include <fstream>

#include "PreviewService/ListeningSockets.h"
#include "support/TemporaryFolder.h"

namespace qv::agent {
namespace {

class FixedSockets final : public preview::ListeningSocketsReading {
 public:
  std::expected<std::vector<domain::PreviewListener>, preview::ListeningSocketsFailure> answer;
  std::expected<std::vector<domain::PreviewListener>, preview::ListeningSocketsFailure> listeners() const override {
    return answer;
  }
  std::set<domain::LoopbackPort> ownPorts() const override { return {}; }
};

domain::PreviewListener listener(std::uint16_t port, std::optional<std::string> name) {
  return domain::PreviewListener{*domain::LoopbackPort::make(port), domain::ListeningScope::anyAddress,
                                 std::move(name), std::nullopt, std::nullopt};
}

std::vector<std::string> ids(const std::vector<databases::DatabaseSuggestion>& suggestions) {
  std::vector<std::string> result;
  for (const auto& suggestion : suggestions) result.push_back(suggestion.id());
  return result;
}

TEST(DatabaseSuggestionSourcesTest, ListeningServersComeFirstAndSavedOnesAreLeftOut) {
  test::TemporaryFolder folder;
  std::ofstream(folder.path() / ".env") << "DATABASE_URL=postgres://u:p@localhost:5432/app\n";
  const std::vector<databases::DatabaseSuggestions::WorkspaceRoot> roots{{"Shop", folder.path()}};
  FixedSockets sockets;
  sockets.answer = std::vector{listener(3000, "node"), listener(3306, "mariadbd"), listener(5432, "postgres")};

  EXPECT_EQ(ids(DatabaseSuggestionSources::suggestions(roots, {}, sockets)),
            (std::vector<std::string>{"port/3306", "port/5432", "env/Shop/.env/DATABASE_URL"}));

  // A saved loopback connection on 5432 hides the listening server whatever its database, and the
  // file's URL only with the same database.
  auto saved = databases::DatabaseSuggestions::connection("postgres://u@127.0.0.1:5432/other", "u")->entry;
  EXPECT_EQ(ids(DatabaseSuggestionSources::suggestions(roots, {saved}, sockets)),
            (std::vector<std::string>{"port/3306", "env/Shop/.env/DATABASE_URL"}));
  saved.database = "app";
  EXPECT_EQ(ids(DatabaseSuggestionSources::suggestions(roots, {saved}, sockets)),
            (std::vector<std::string>{"port/3306"}));

  sockets.answer = std::unexpected(preview::ListeningSocketsFailure{EACCES});
  EXPECT_EQ(ids(DatabaseSuggestionSources::suggestions(roots, {}, sockets)),
            (std::vector<std::string>{"env/Shop/.env/DATABASE_URL"}));
  sockets.answer = std::vector<domain::PreviewListener>{};
  EXPECT_TRUE(DatabaseSuggestionSources::suggestions({{"Empty", folder.path() / "none"}}, {}, sockets).empty());
}

}  // namespace
}  // namespace qv::agent
