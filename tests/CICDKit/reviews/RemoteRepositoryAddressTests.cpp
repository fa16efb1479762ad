// Git remotes read as review addresses.
#include <gtest/gtest.h>

#include "CICDKit/reviews/RemoteRepositoryAddress.h"

namespace qv::cicd {
namespace {

struct Expected {
  std::string host;
  std::string path;
};

TEST(RemoteRepositoryAddress, Forms) {
  struct Case {
    std::string_view remote;
    std::optional<Expected> address;
    std::optional<std::string_view> resolvedHost = std::nullopt;
  };
  const Case cases[] = {
      {"git@github.com:octo/widgets.git", Expected{"github.com", "octo/widgets"}},
      {"https://github.com/octo/widgets", Expected{"github.com", "octo/widgets"}},
      {"ssh://git@github.com:22/octo/widgets.git", Expected{"github.com", "octo/widgets"}},
      {"ssh://git@ssh.github.com:443/octo/widgets.git", Expected{"github.com", "octo/widgets"}},
      {"ssh://git@altssh.gitlab.com:443/group/app.git", Expected{"gitlab.com", "group/app"}},
      {"https://WWW.GitHub.com/Octo/Widgets.GIT", Expected{"github.com", "Octo/Widgets"}},
      {"https://api.github.com/octo/widgets", Expected{"github.com", "octo/widgets"}},
      {"https://git.example.com/octo/widgets.git.git", Expected{"git.example.com", "octo/widgets.git"}},
      {"https://git.example.com/octo/widgets.git/", Expected{"git.example.com", "octo/widgets"}},
      {"https://gitlab.com/group/sub/deeper/app.git", Expected{"gitlab.com", "group/sub/deeper/app"}},
      {"https://user:secret@gitlab.example.org/group/app", Expected{"gitlab.example.org", "group/app"}},
      {"https://a@b@gitlab.example.org/group/app", Expected{"gitlab.example.org", "group/app"}},
      {"ssh://git@[2001:db8::1]:2222/group/app.git", Expected{"2001:db8::1", "group/app"}},
      {"ssh://git@code.example.com:2222/group/app.git", Expected{"code.example.com", "group/app"}},
      {"git@code.example.com:2222/group/app.git", Expected{"code.example.com", "group/app"}},
      {"git@code.example.com:2222//group/app", Expected{"code.example.com", "/group/app"}},
      {"  git@github.com:octo/widgets.git \n", Expected{"github.com", "octo/widgets"}},
      {"https://github.com/octo/widgets?x=1#f", Expected{"github.com", "octo/widgets?x=1#f"}},
      {"https://api.example.com/octo/widgets", Expected{"api.example.com", "octo/widgets"}},
      {"ssh://[2001:db8::1/group/app", std::nullopt},
      {"https://code.example.com/22/app", std::nullopt},
      {"git@code.example.com:2222/app.git", std::nullopt},
      {"file:///srv/git/app.git", std::nullopt},
      {"FILE:///srv/git/group/app.git", std::nullopt},
      {"/srv/git/group/app.git", std::nullopt},
      {"../group/app", std::nullopt},
      {"C:/repos/group/app", std::nullopt},
      {"./dir:group/app", std::nullopt},
      {"https:///group/app", std::nullopt},
      {"https://github.com/widgets", std::nullopt},
      {"git@github.com:widgets.git", std::nullopt},
      {"", std::nullopt},
      {" \n", std::nullopt},
      // The resolved host replaces the written one, canonicalised; a blank one is ignored.
      {"git@work-alias:octo/widgets.git", Expected{"github.com", "octo/widgets"}, "ssh.github.com"},
      {"git@work-alias:octo/widgets.git", Expected{"work-alias", "octo/widgets"}, " \t"},
      {"https:///octo/widgets", std::nullopt, "github.com"},
  };
  for (const auto& c : cases) {
    const auto address = RemoteRepositoryAddress::parse(c.remote, c.resolvedHost);
    ASSERT_EQ(address.has_value(), c.address.has_value()) << c.remote;
    if (!address) continue;
    EXPECT_EQ(address->host(), c.address->host) << c.remote;
    EXPECT_EQ(address->path(), c.address->path) << c.remote;
  }
}

TEST(RemoteRepositoryAddress, OneRepositoryWrittenFourWaysIsOneAddress) {
  const auto shortForm = RemoteRepositoryAddress::parse("git@github.com:octo/widgets.git");
  ASSERT_TRUE(shortForm);
  for (const auto* remote : {"https://github.com/octo/widgets", "ssh://git@github.com:22/octo/widgets.git",
                             "ssh://git@ssh.github.com:443/octo/widgets"}) {
    EXPECT_EQ(RemoteRepositoryAddress::parse(remote), shortForm) << remote;
    EXPECT_EQ(std::hash<RemoteRepositoryAddress>{}(*RemoteRepositoryAddress::parse(remote)),
              std::hash<RemoteRepositoryAddress>{}(*shortForm));
  }
}

TEST(RemoteRepositoryAddress, OwnerAndNameNeedsExactlyTwoSegments) {
  EXPECT_EQ(RemoteRepositoryAddress::parse("git@github.com:octo/widgets")->ownerAndName(),
            (std::pair<std::string, std::string>{"octo", "widgets"}));
  EXPECT_EQ(RemoteRepositoryAddress::parse("https://gitlab.com/group/sub/app")->ownerAndName(), std::nullopt);
  EXPECT_EQ(RemoteRepositoryAddress::parse("git@host.example:2222//octo/app")->ownerAndName(),
            (std::pair<std::string, std::string>{"octo", "app"}));
}

TEST(RemoteRepositoryAddress, CanonicalHostRewritesOnlyTheKnownAliases) {
  EXPECT_EQ(RemoteRepositoryAddress::canonicalHost("SSH.GitHub.com"), "github.com");
  EXPECT_EQ(RemoteRepositoryAddress::canonicalHost("www.gitlab.com"), "gitlab.com");
  EXPECT_EQ(RemoteRepositoryAddress::canonicalHost("api.github.example.com"), "api.github.example.com");
  EXPECT_EQ(RemoteRepositoryAddress::canonicalHost("github.com."), "github.com.");
}

}  // namespace
}  // namespace qv::cicd
