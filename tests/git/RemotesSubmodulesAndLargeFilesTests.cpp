// Remote addresses, SSH hosts, submodules and large-file storage.
#include "git/GitTesting.h"
#include "git/LargeFileStorageReader.h"
#include "git/RemoteReader.h"
#include "git/SubmoduleReader.h"

namespace qv::git {
namespace {

using testing::writeFile;

TEST(RemoteParsing, CredentialsAreRemoved) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://user:secret@example.org/repo.git", "https://example.org/repo.git"},
      {"ssh://git:secret@example.org:2222/repo.git", "ssh://git@example.org:2222/repo.git"},
      {"SSH://:secret@example.org/repo", "SSH://example.org/repo"},
      {"https://example.org/a@b/repo", "https://example.org/a@b/repo"},
      {"https://example.org/repo.git?token=abc#frag", "https://example.org/repo.git"},
      {"https://t@example.org?x=1", "https://example.org"},
      {"git@example.org:owner/repo.git", "git@example.org:owner/repo.git"},
      {"/srv/repo.git", "/srv/repo.git"},
  };
  for (const auto& [address, expected] : cases) EXPECT_EQ(RemoteReader::strippingCredentials(address), expected);
}

TEST(RemoteParsing, SshHostsOfAddresses) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"git@example.org:owner/repo.git", "example.org"},
      {"host/x:repo", std::nullopt},
      {"a:repo", std::nullopt},
      {"ssh://git@example.org:2222/repo", "example.org"},
      {"SSH://Example.org/repo", "Example.org"},
      {"git+ssh://h.example/r", "h.example"},
      {"https://example.org/repo", std::nullopt},
      {"/local/path", std::nullopt},
      {"ssh://-oProxyCommand=x/repo", std::nullopt},
      {"ssh://[::1]/repo", std::nullopt},
      {"ssh:///repo", std::nullopt},
      {"git@hôst:repo", std::nullopt},
  };
  for (const auto& [address, expected] : cases) EXPECT_EQ(RemoteReader::sshHost(address), expected) << address;
}

TEST(RemoteParsing, ConfigurationLinesAndSshOutput) {
  const std::string configuration =
      "remote.origin.pushurl git@push.example:r\n"
      "remote.origin.url https://u:p@example.org/r\n"
      "remote.origin.url https://second.example/r\n"
      "remote.a.b.URL \thttps://dots.example/r\t\n"
      "remote.a.b.pushurl https://dots.example/r\n"
      "remote..url https://empty\n"
      "remote.blank.url  \t \n"
      "remote.pushonly.pushurl https://p\n"
      "other.key value\n";
  const std::vector<ParsedRemote> expected = {
      {"origin", "https://example.org/r", "git@push.example:r"}, {"a.b", "https://dots.example/r", std::nullopt}};
  EXPECT_EQ(RemoteReader::parseRemotes(configuration), expected);

  EXPECT_EQ(SSHRemoteHost::hostName("user git\nhostname  real.example \nhostname second\n"), "real.example");
  EXPECT_EQ(SSHRemoteHost::hostName("HostName x\nport 22\n"), std::nullopt);
  EXPECT_EQ(SSHRemoteHost::hostName("user git\r\n"), std::nullopt);
}

TEST(SubmoduleParsing, StatusLinesAndRecordedPaths) {
  const std::string commit(40, 'a');
  const std::set<std::string> none;
  EXPECT_EQ(SubmoduleReader::parseStatusLine(" " + commit + " lib/core (base-12-gabc1234)", none),
            (ParsedSubmodule{"lib/core", "lib/core", std::nullopt, commit, "base-12-gabc1234", SubmoduleState::current}));
  EXPECT_EQ(SubmoduleReader::parseStatusLine("-" + commit + " lib", none)->state, SubmoduleState::uninitialized);
  EXPECT_EQ(SubmoduleReader::parseStatusLine("-" + commit + " lib", none)->describe, std::nullopt);
  EXPECT_EQ(SubmoduleReader::parseStatusLine("+" + commit + " lib (x)", none)->state, SubmoduleState::newCommits);
  EXPECT_EQ(SubmoduleReader::parseStatusLine("U" + commit + " lib", none)->state, SubmoduleState::conflicted);
  EXPECT_EQ(SubmoduleReader::parseStatusLine(" " + commit + " lib ()", none)->describe, "()");
  EXPECT_FALSE(SubmoduleReader::parseStatusLine(" " + commit, none));
  // A path with a space is whole when .gitmodules records it.
  EXPECT_EQ(SubmoduleReader::parseStatusLine(" " + commit + " my lib (v1)", {"my lib", "my"})->path, "my lib");
  EXPECT_EQ(SubmoduleReader::parseStatusLine(" " + commit + " my lib (v1)", {"my lib"})->describe, "v1");
  EXPECT_EQ(SubmoduleReader::parseStatusLine(" " + commit + " my lib (v1)", none)->path, "my");

  using namespace std::string_literals;
  const std::string gitmodules = "submodule.core.path\nlib/core\0submodule.core.url\nhttps://u:p@x.example/c?t=1\0"
                                 "submodule.nourl.path\nother\0nonsense\0"s;
  auto recorded = SubmoduleReader::parseGitmodules(std::span(reinterpret_cast<const std::uint8_t*>(gitmodules.data()),
                                                             gitmodules.size()));
  EXPECT_EQ(recorded.paths, (std::set<std::string>{"lib/core", "other"}));
  EXPECT_EQ(recorded.urls, (std::map<std::string, std::string>{{"lib/core", "https://x.example/c"}}));
}

TEST(LargeFileParsing, ListingsAndPatterns) {
  EXPECT_EQ(LargeFileStorageReader::parseListing("{\"files\": null}"), std::vector<ParsedLFSObject>{});
  EXPECT_EQ(LargeFileStorageReader::parseListing("{}"), std::vector<ParsedLFSObject>{});
  EXPECT_EQ(LargeFileStorageReader::parseListing("{\"files\":[{\"name\":\"a\",\"size\":3}]}"),
            (std::vector<ParsedLFSObject>{{"a", 3, "", false}}));
  EXPECT_EQ(LargeFileStorageReader::parseListing("{\"files\":[{\"name\":\"a\",\"size\":3},{\"name\":\"b\"}]}"),
            std::nullopt);
  EXPECT_EQ(LargeFileStorageReader::parseListing("not json"), std::nullopt);
  EXPECT_EQ(LargeFileStorageReader::parsePatterns("*.psd filter=lfs diff=lfs merge=lfs -text\r\n# *.x filter=lfs\r\n"
                                                  "docs/*.pdf  filter=lfs\n*.bin\t-filter=lfs\nplain text\n"),
            (std::vector<std::string>{"*.psd", "docs/*.pdf", "*.bin\t-filter=lfs"}));
}

class RemoteAndSubmoduleTest : public testing::GitTest {
 protected:
  GitRepository locate(const std::filesystem::path& folder) {
    return *await(RepositoryLocator(runner_).locate(folder.string()));
  }
};

TEST_F(RemoteAndSubmoduleTest, RemotesAndSubmodulesOfRealRepositories) {
  auto repo = repository();
  RemoteReader remotes(runner_);
  EXPECT_EQ(*await(remotes.remotes(locate(repo))), std::vector<ParsedRemote>{});
  sh(repo, "git remote add origin https://user:pw@example.org/r.git && "
           "git remote set-url --push origin git@example.org:r.git");
  EXPECT_EQ(*await(remotes.remotes(locate(repo))),
            (std::vector<ParsedRemote>{{"origin", "https://example.org/r.git", "git@example.org:r.git"}}));

  SubmoduleReader submodules(runner_);
  EXPECT_EQ(*await(submodules.submodules(locate(repo))), std::vector<ParsedSubmodule>{});
  auto library = repository("library");
  sh(repo, "git submodule -q add " + testing::quoted(library.string()) + " 'my lib' && git commit -qm sub && "
           "git config -f .gitmodules 'submodule.my lib.url' 'https://u:p@example.org/lib.git?token=t' && "
           "cd 'my lib' && git commit -q --allow-empty -m more");
  auto found = await(submodules.submodules(locate(repo)));
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->at(0).path, "my lib");
  EXPECT_EQ(found->at(0).state, SubmoduleState::newCommits);
  EXPECT_EQ(found->at(0).url, "https://example.org/lib.git");
}

class LargeFileStorageTest : public testing::GitTest {};

TEST_F(LargeFileStorageTest, WithAndWithoutGitLfs) {
  auto repo = repository();
  sh(repo, "git lfs install --local && git lfs track '*.psd' && mkdir sub && printf '*.psd filter=lfs\\n"
           "*.bin filter=lfs\\n' > sub/.gitattributes && printf 'abc' > x.psd && printf 'defg' > sub/y.psd && "
           "git add -A && git commit -qm lfs");
  auto storage = await(LargeFileStorageReader(runner_).read(repo.string()));
  ASSERT_TRUE(storage.has_value());
  ASSERT_TRUE(storage->version.has_value());
  EXPECT_TRUE(storage->version->starts_with("3."));
  EXPECT_EQ(storage->patterns, (std::vector<std::string>{"*.psd", "*.bin"}));
  EXPECT_EQ(storage->totalCount, 2);
  EXPECT_EQ(storage->totalSize, 7);
  EXPECT_EQ(storage->downloadedSize, 7);
  EXPECT_EQ(storage->objects.at(0).path, "sub/y.psd");
  EXPECT_EQ(storage->objects.at(0).objectID.size(), 64u);

  // git finds git-lfs through PATH only.
  std::map<std::string, std::string> withoutLfs = {{"HOME", home().string()}, {"PATH", "/nonexistent"},
                                                   {"GIT_CONFIG_NOSYSTEM", "1"}};
  auto bare = GitRunner::make(executor_, std::nullopt, withoutLfs);
  auto empty = await(LargeFileStorageReader(bare).read(repo.string()));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, ParsedLFSStorage{});
}

TEST_F(LargeFileStorageTest, ListingAndAttributesAreCutWhileTotalsCountEverything) {
  // A git whose lfs answers with 1,200 tracked files and 25 attributes files.
  std::string listing = "{\"files\":[";
  for (int index = 0; index < 1200; ++index)
    listing += std::string(index ? "," : "") + "{\"name\":\"f" + std::to_string(index) + "\",\"size\":2" +
               (index % 2 ? ",\"downloaded\":true,\"oid\":\"x\"" : "") + "}";
  listing += "]}";
  writeFile(home() / "listing.json", listing);
  std::string attributes;
  for (int index = 0; index < 25; ++index) attributes += "d" + std::to_string(index) + "/.gitattributes" + '\0';
  writeFile(home() / "attributes", attributes);
  const auto fake = home() / "fake-git";
  writeFile(fake, "#!/bin/sh\ncase \"$*\" in\n*--version*) echo 'git version 2.39.5';;\n"
                  "*'lfs version'*) echo 'git-lfs/3.5.1 (GitHub; linux amd64)';;\n"
                  "*'lfs ls-files --json'*) cat " + (home() / "listing.json").string() + ";;\n"
                  "*ls-files*) cat " + (home() / "attributes").string() + ";;\nesac\n");
  ::chmod(fake.c_str(), 0755);
  std::vector<std::string> asked;
  LargeFileStorageReader reader(GitRunner::make(executor_, fake.string()), [&asked](const std::string& path) {
    asked.push_back(path);
    return std::optional<std::string>("*.psd filter=lfs\n");
  });
  auto storage = await(reader.read(home().string()));
  ASSERT_TRUE(storage.has_value());
  EXPECT_EQ(storage->version, "3.5.1");
  EXPECT_EQ(storage->objects.size(), 500u);
  EXPECT_EQ(storage->objects[1], (ParsedLFSObject{"f1", 2, "x", true}));
  EXPECT_EQ(storage->totalCount, 1200);
  EXPECT_EQ(storage->totalSize, 2400);
  EXPECT_EQ(storage->downloadedSize, 1200);
  EXPECT_EQ(asked.size(), 20u);
  EXPECT_EQ(asked.back(), home().string() + "/d19/.gitattributes");
  EXPECT_EQ(storage->patterns, std::vector<std::string>{"*.psd"});
}

}  // namespace
}  // namespace qv::git
