// The update installer on real folders: archives judged before unpacking, the signed listing, the
// version file, the atomic switch of `current` with one kept version, and the relaunch helper; then the
// whole path from the publisher's loopback stand-in to an installed version.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <fstream>
#include <thread>

#include "AgentCore/updates/BundleArchive.h"
#include "AgentCore/updates/BundleInstaller.h"
#include "AgentCore/updates/BundleListing.h"
#include "AgentCore/updates/HttpArtifactFetcher.h"
#include "AgentCore/updates/RelaunchHelper.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "ServiceManifest/ServiceManifest.h"
#include "support/Harness.h"
#include "support/ProviderStandIn.h"
#include "support/TemporaryFolder.h"
#include "support/TestSigningKey.h"

namespace qv::agent {
namespace {

namespace fs = std::filesystem;
namespace Failure = UpdateFailureCase;
using concurrency::testing::runToEnd;

void writeFile(const fs::path& file, const std::string& text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(file, mode);
}

std::string readFile(const fs::path& file) {
  std::ifstream input(file);
  return {std::istreambuf_iterator<char>(input), {}};
}

// A version folder as the publisher builds it, signed over its listing.
void makeBundle(const fs::path& folder, const std::string& version,
                const std::string& identifier = std::string(AgentInstallation::defaultIdentifier)) {
  writeFile(folder / "bin/quorvantel-agent", "#!/bin/sh\necho " + version + "\n", fs::perms(0755));
  writeFile(folder / "share/readme.txt", "the agent " + version + "\n");
  writeFile(folder / "version.json",
            R"({"identifier": ")" + identifier + R"(", "version": ")" + version + "\"}");
  fs::create_directory_symlink("share", folder / "data");
}

void sign(const fs::path& folder, const qv::test::TestSigningKey& key, const std::string& keyID) {
  fs::remove(folder / "signature.json");
  const auto listing = *BundleListing::make(folder);
  writeFile(folder / "signature.json",
            BundleListing::encodeSignature({keyID, listing, base64Encode(key.sign(listing).span())}));
}

struct ArchiveItem {
  std::string path;
  unsigned type = AE_IFREG;
  unsigned mode = 0644;
  // A file's contents or a link's target.
  std::string text;
  bool hardLink = false;
};

void writeArchive(const fs::path& archive, const std::vector<ArchiveItem>& items) {
  struct archive* writer = archive_write_new();
  archive_write_set_format_pax_restricted(writer);
  archive_write_add_filter_gzip(writer);
  ASSERT_EQ(archive_write_open_filename(writer, archive.c_str()), ARCHIVE_OK);
  for (const auto& item : items) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.c_str());
    archive_entry_set_filetype(entry, item.type);
    archive_entry_set_perm(entry, item.mode);
    if (item.hardLink) archive_entry_set_hardlink(entry, item.text.c_str());
    if (item.type == AE_IFLNK) archive_entry_set_symlink(entry, item.text.c_str());
    const bool hasData = item.type == AE_IFREG && !item.hardLink;
    archive_entry_set_size(entry, hasData ? static_cast<la_int64_t>(item.text.size()) : 0);
    archive_write_header(writer, entry);
    if (hasData) archive_write_data(writer, item.text.data(), item.text.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
}

// The folder's items as archive entries, paths relative to it.
std::vector<ArchiveItem> itemsOf(const fs::path& folder) {
  std::vector<ArchiveItem> items;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto path = entry.path().lexically_relative(folder).string();
    const auto mode = static_cast<unsigned>(fs::symlink_status(entry.path()).permissions()) & 07777;
    if (entry.is_symlink())
      items.push_back({path, AE_IFLNK, 0777, fs::read_symlink(entry.path()).string()});
    else if (entry.is_directory())
      items.push_back({path, AE_IFDIR, 0755, ""});
    else
      items.push_back({path, AE_IFREG, mode, readFile(entry.path())});
  }
  return items;
}

TEST(BundleArchive, RefusesWhateverCouldLeaveTheBundleOrChangeWhoRunsIt) {
  const ArchiveItem file{"bin/quorvantel-agent", AE_IFREG, 0755, "#!/bin/sh\n"};
  const struct {
    std::vector<ArchiveItem> items;
    std::optional<std::string> refusal;
  } cases[] = {
      {{file, {"share", AE_IFDIR, 0755, ""}, {"data", AE_IFLNK, 0777, "share"}}, std::nullopt},
      {{file, {"../escape", AE_IFREG, 0644, "x"}}, "\"../escape\" leaves the bundle"},
      {{file, {"share/../../escape", AE_IFREG, 0644, "x"}}, "\"share/../../escape\" leaves the bundle"},
      {{file, {"/tmp/escape", AE_IFREG, 0644, "x"}}, "\"/tmp/escape\" leaves the bundle"},
      {{file, {"bin/up", AE_IFLNK, 0777, "../../outside"}}, "\"bin/up\" is a link leaving the bundle"},
      {{file, {"passwd", AE_IFLNK, 0777, "/etc/passwd"}}, "\"passwd\" is a link leaving the bundle"},
      {{file, {"bin/helper", AE_IFREG, 04755, "x"}}, "\"bin/helper\" has a set-id or sticky bit"},
      {{file, {"bin/group", AE_IFREG, 02755, "x"}}, "\"bin/group\" has a set-id or sticky bit"},
      {{file, {"tty", AE_IFCHR, 0600, ""}}, "\"tty\" is not a file, folder or link"},
      {{file, {"pipe", AE_IFIFO, 0600, ""}}, "\"pipe\" is not a file, folder or link"},
      {{file, {"bin/copy", AE_IFREG, 0755, "bin/quorvantel-agent", true}}, "\"bin/copy\" is a hard link"},
      {{}, "the archive is empty"},
  };
  for (const auto& test : cases) {
    qv::test::TemporaryFolder folder;
    fs::create_directory(folder.path() / "out");
    writeArchive(folder.path() / "a.tar.gz", test.items);
    const auto unpacked = BundleArchive::unpack(folder.path() / "a.tar.gz", folder.path() / "out");
    EXPECT_EQ(unpacked ? std::nullopt : std::optional(unpacked.error()), test.refusal)
        << (test.items.empty() ? "" : test.items.back().path);
    if (test.refusal) {
      EXPECT_TRUE(fs::is_empty(folder.path() / "out")) << *test.refusal;
    }
  }
}

TEST(BundleArchive, CapsEntriesAndBytes) {
  qv::test::TemporaryFolder folder;
  fs::create_directory(folder.path() / "out");
  writeArchive(folder.path() / "a.tar.gz", {{"a", AE_IFREG, 0644, "12345"}, {"b", AE_IFREG, 0644, "12345"}});
  EXPECT_EQ(BundleArchive::unpack(folder.path() / "a.tar.gz", folder.path() / "out", 1).error(),
            "the archive holds more than 1 entries");
  EXPECT_EQ(BundleArchive::unpack(folder.path() / "a.tar.gz", folder.path() / "out", 10, 9).error(),
            "the archive unpacks to more than 9 bytes");
  writeFile(folder.path() / "b.tar.gz", "not an archive at all");
  EXPECT_FALSE(BundleArchive::unpack(folder.path() / "b.tar.gz", folder.path() / "out"));
}

class BundleVerificationTest : public ::testing::Test {
 protected:
  UpdateFailure refusal(const BundleIdentity& identity, const manifest::ProductVersion& version) {
    const auto verified = BundleSteps::verify(bundle, identity, version);
    return verified ? UpdateFailure(Failure::installFailed{"accepted"}) : verified.error();
  }

  qv::test::TemporaryFolder folder;
  fs::path bundle = folder.path() / "staging";
  qv::test::TestSigningKey key;
  qv::test::TestSigningKey foreign;
  BundleIdentity identity{std::string(AgentInstallation::defaultIdentifier),
                          {{"release-1", key.publicKey()}}};
};

TEST_F(BundleVerificationTest, OnlyThisAgentSignedWithAnUpdateKeyAtTheOfferedVersionPasses) {
  const manifest::ProductVersion offered{0, 2, 0};
  const auto extra = [](const fs::path& root) { writeFile(root / "share/extra.txt", "planted"); };
  const auto changed = [](const fs::path& root) { writeFile(root / "share/readme.txt", "changed"); };
  const auto madeExecutable = [](const fs::path& root) {
    fs::permissions(root / "share/readme.txt", fs::perms(0755));
  };
  const auto removed = [](const fs::path& root) { fs::remove(root / "share/readme.txt"); };
  const auto relinked = [](const fs::path& root) {
    fs::remove(root / "data");
    fs::create_directory_symlink("bin", root / "data");
  };
  const auto unsigned_ = [](const fs::path& root) { fs::remove(root / "signature.json"); };
  const auto noOp = [](const fs::path&) {};
  const struct {
    std::string name;
    std::string version = "0.2.0";
    std::string identifier = std::string(AgentInstallation::defaultIdentifier);
    bool foreignKey = false;
    std::function<void(const fs::path&)> afterSigning;
    std::optional<UpdateFailure> failure;
  } cases[] = {
      {"as published", "0.2.0", identity.bundleID, false, noOp, std::nullopt},
      {"short version", "0.2", identity.bundleID, false, noOp, std::nullopt},
      {"extra file", "0.2.0", identity.bundleID, false, extra,
       Failure::notSigned{"share/extra.txt is not listed"}},
      {"changed file", "0.2.0", identity.bundleID, false, changed,
       Failure::notSigned{"share/readme.txt does not match its listing"}},
      {"mode", "0.2.0", identity.bundleID, false, madeExecutable,
       Failure::notSigned{"share/readme.txt does not match its listing"}},
      {"removed file", "0.2.0", identity.bundleID, false, removed,
       Failure::notSigned{"share/readme.txt is missing"}},
      {"link retargeted", "0.2.0", identity.bundleID, false, relinked,
       Failure::notSigned{"data does not match its listing"}},
      {"no signature", "0.2.0", identity.bundleID, false, unsigned_,
       Failure::notSigned{"the bundle carries no signature"}},
      {"foreign key", "0.2.0", identity.bundleID, true, noOp,
       Failure::notSigned{"the signature does not match its listing"}},
      {"other app", "0.2.0", "org.example.other", false, noOp,
       Failure::differentApp{"org.example.other", identity.bundleID}},
      {"prerelease", "0.2.0-beta", identity.bundleID, false, noOp,
       Failure::differentVersion{"0.2.0-beta", offered}},
      {"newer", "0.3.0", identity.bundleID, false, noOp, Failure::differentVersion{"0.3.0", offered}},
  };
  for (const auto& test : cases) {
    fs::remove_all(bundle);
    makeBundle(bundle, test.version, test.identifier);
    // The foreign pair signs under the contour's key id: only the signature itself tells them apart.
    sign(bundle, test.foreignKey ? foreign : key, "release-1");
    test.afterSigning(bundle);
    const auto verified = BundleSteps::verify(bundle, identity, offered);
    EXPECT_EQ(verified ? std::nullopt : std::optional(verified.error()), test.failure) << test.name;
  }
}

TEST_F(BundleVerificationTest, TheSigningKeyMustBeOneOfTheContours) {
  makeBundle(bundle, "0.2.0");
  sign(bundle, foreign, "someone-else");
  EXPECT_EQ(refusal(identity, {0, 2, 0}), UpdateFailure(Failure::differentTeam{"someone-else", "release-1"}));
  // Without update keys nothing is ever installed, whoever signed.
  sign(bundle, key, "release-1");
  EXPECT_EQ(refusal(BundleIdentity{identity.bundleID, {}}, {0, 2, 0}),
            UpdateFailure(Failure::differentTeam{"release-1", std::nullopt}));
}

// An install as scripts/install makes it, at 0.1.0.
class InstalledAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(installation.versions());
    makeBundle(installation.versions() / "0.1.0", "0.1.0");
    ASSERT_TRUE(installation.switchCurrent(installation.versions() / "0.1.0"));
  }
  // Unpacked and verified as the state machine does before an install.
  fs::path staged(const std::string& version) {
    qv::test::TemporaryFolder source;
    makeBundle(source.path() / "bundle", version);
    sign(source.path() / "bundle", key, "release-1");
    writeArchive(folder.path() / "update.tar.gz", itemsOf(source.path() / "bundle"));
    auto bundle = BundleSteps::unpack(installation.root(), folder.path() / "update.tar.gz");
    EXPECT_TRUE(bundle);
    EXPECT_TRUE(BundleSteps::verify(*bundle, identity, *manifest::ProductVersion::parse(version)));
    return *bundle;
  }
  std::string running() const { return readFile(installation.launchPath()); }
  std::vector<std::string> versions() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(installation.versions()))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  qv::test::TemporaryFolder folder;
  AgentInstallation installation{folder.path() / "quorvantel-agent"};
  qv::test::TestSigningKey key;
  BundleIdentity identity{std::string(AgentInstallation::defaultIdentifier),
                          {{"release-1", key.publicKey()}}};
};

TEST_F(InstalledAgentTest, InstallsSwitchCurrentAndKeepOneVersionForRollback) {
  const auto first = BundleSteps::replace(installation, staged("0.2.0"));
  ASSERT_TRUE(first) << std::visit([](const auto& failure) { return std::string(failure.caseName); },
                                   first.error());
  EXPECT_EQ(*first, installation.versions() / "0.1.0");
  EXPECT_EQ(running(), "#!/bin/sh\necho 0.2.0\n");
  EXPECT_EQ(fs::read_symlink(installation.currentLink()), fs::path("versions/0.2.0")) << "relative, movable";

  const auto second = BundleSteps::replace(installation, staged("0.3.0"));
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, installation.versions() / "0.2.0");
  EXPECT_EQ(versions(), (std::vector<std::string>{"0.2.0", "0.3.0"})) << "only the replaced version is kept";

  EXPECT_TRUE(BundleSteps::rollBack(installation, *second));
  EXPECT_EQ(running(), "#!/bin/sh\necho 0.2.0\n");
  EXPECT_EQ(BundleSteps::rollBack(installation, installation.versions() / "0.1.0"),
            std::unexpected(UpdateFailure(Failure::nothingToRollBackTo{})));
  // The version rolled away from is replaced by the next install of it.
  ASSERT_TRUE(BundleSteps::replace(installation, staged("0.3.0")));
  EXPECT_EQ(running(), "#!/bin/sh\necho 0.3.0\n");
  for (const auto& entry : fs::directory_iterator(installation.root()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".current-")) << "no link left behind";
}

// The session holder the first version started keeps the shells through two updates: its version stays
// while it runs, and the install after its end removes it.
TEST_F(InstalledAgentTest, AVersionAProcessStillRunsFromStaysUntilItEnds) {
  const auto holder = installation.versions() / "0.1.0" / "bin" / "quorvantel-session-holder";
  fs::copy_file(fs::canonical("/bin/sleep"), holder);
  const pid_t running = ::fork();
  ASSERT_GE(running, 0);
  if (running == 0) {
    ::execl(holder.c_str(), "quorvantel-session-holder", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto started = std::chrono::steady_clock::now();
  std::error_code unreadable;
  while (fs::read_symlink("/proc/" + std::to_string(running) + "/exe", unreadable) != holder &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(BundleSteps::replace(installation, staged("0.2.0")));
  ASSERT_TRUE(BundleSteps::replace(installation, staged("0.3.0")));
  EXPECT_EQ(versions(), (std::vector<std::string>{"0.1.0", "0.2.0", "0.3.0"}));

  ::kill(running, SIGKILL);
  ASSERT_EQ(::waitpid(running, nullptr, 0), running);
  ASSERT_TRUE(BundleSteps::replace(installation, staged("0.4.0")));
  EXPECT_EQ(versions(), (std::vector<std::string>{"0.3.0", "0.4.0"}));
}

TEST_F(InstalledAgentTest, NothingChangesWhenTheInstallCannotTakeIt) {
  const auto bundle = staged("0.2.0");
  EXPECT_EQ(
      BundleSteps::replace(std::nullopt, bundle),
      std::unexpected(UpdateFailure(Failure::installFailed{"this agent does not run from an install"})));
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  fs::permissions(installation.versions(), fs::perms(0555));
  const auto refused = BundleSteps::replace(installation, bundle);
  fs::permissions(installation.versions(), fs::perms(0755));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is<Failure::installFailed>(refused.error()));
  EXPECT_EQ(running(), "#!/bin/sh\necho 0.1.0\n");
  EXPECT_TRUE(fs::exists(bundle)) << "the staged bundle stays for another try";
}

TEST(AgentInstallation, IsFoundOnlyFromAVersionFolderBesideACurrentLink) {
  qv::test::TemporaryFolder folder;
  const auto root = folder.path() / "quorvantel-agent";
  fs::create_directories(root / "versions/0.1.0/bin");
  const auto executable = root / "versions/0.1.0/bin/quorvantel-agent";
  EXPECT_FALSE(AgentInstallation::containing(executable)) << "no current link";
  fs::create_directory_symlink("versions/0.1.0", root / "current");
  ASSERT_TRUE(AgentInstallation::containing(executable));
  EXPECT_EQ(AgentInstallation::containing(executable)->root(), root);
  EXPECT_EQ(AgentInstallation::containing(executable)->currentVersion(), root / "versions/0.1.0");
  EXPECT_FALSE(AgentInstallation::containing(root / "versions/0.1.0/quorvantel-agent"));
  EXPECT_FALSE(AgentInstallation::containing(folder.path() / "build/src/Velmoran/quorvantel-agent"));
}

TEST(RelaunchHelper, StartsTheNextProgramOnlyOnceThisProcessHasEnded) {
  qv::test::TemporaryFolder folder;
  const auto marker = folder.path() / "marker";
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  const pid_t agent = ::fork();
  ASSERT_GE(agent, 0);
  if (agent == 0) {
    ::close(gate[1]);
    const bool started =
        RelaunchHelper::start(
            "/bin/sh", {"sh", "-c", "echo \"$0 $1\" > '" + marker.string() + "'", "it's", "relaunched"})
            .has_value();
    char byte = 0;
    while (::read(gate[0], &byte, 1) > 0) {
    }
    ::_exit(started ? 0 : 1);
  }
  ::close(gate[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(marker)) << "started while the old process still runs";
  ::close(gate[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(agent, &status, 0), agent);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int attempt = 0; attempt < 100 && readFile(marker).empty(); ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(readFile(marker), "it's relaunched\n");
}

TEST_F(InstalledAgentTest, AnOfferedBuildIsFetchedProvenInstalledAndRolledBack) {
  qv::test::ProviderStandIn publisher;
  qv::test::TemporaryFolder source;
  makeBundle(source.path() / "bundle", "0.2.0");
  sign(source.path() / "bundle", key, "release-1");
  const auto artifact = publisher.folder() / "quorvantel-agent-0.2.0.tar.gz";
  writeArchive(artifact, itemsOf(source.path() / "bundle"));
  publisher.setRoutes(R"([{"target": "/a/quorvantel-agent-0.2.0.tar.gz", "file": ")" + artifact.string() +
                      R"(", "bodySize": )" + std::to_string(fs::file_size(artifact)) + "}]");
  const auto offer = *manifest::ServiceManifest::decode(Bytes::fromText(
      R"({"version": 1, "issuedAt": "2026-12-01T12:00:00Z", "releases": [{"platform": "linux", "version": "0.2.0", "url": ")" +
      publisher.url("/a/quorvantel-agent-0.2.0.tar.gz") + R"(", "sha256": ")" +
      *ArtifactDigest::sha256(artifact) + "\"}]}"));

  asio::io_context context;
  auto blocking = concurrency::BlockingIOExecutor::make(context.get_executor(), "quorvantel.update-tools", 2);
  auto installer = std::make_shared<BundleInstaller>(
      BundleInstaller::Parts{installation, installation.root(), identity, blocking, {"quorvantel-agent"}});
  auto updates = AgentUpdates::make(
      context.get_executor(),
      {manifest::ProductBuild{manifest::ManifestPlatform::linux, {0, 1, 0}},
       {6, 1, 0},
       std::make_shared<HttpArtifactFetcher>(folder.path(), HttpArtifactFetcher::standardSizeLimit, blocking),
       installer,
       []() -> concurrency::Async<std::int64_t> { co_return 0; },
       blocking});
  runToEnd(context, updates->consider(offer));
  const auto downloaded = runToEnd(context, updates->download());
  ASSERT_TRUE(is<UpdateStateCase::ready>(downloaded))
      << std::visit([](const auto& state) { return std::string(state.caseName); }, downloaded);
  EXPECT_TRUE(is<UpdateStateCase::installed>(runToEnd(context, updates->install(false))));
  EXPECT_EQ(running(), "#!/bin/sh\necho 0.2.0\n");
  EXPECT_TRUE(runToEnd(context, updates->rollBack()));
  EXPECT_EQ(running(), "#!/bin/sh\necho 0.1.0\n");
}

}  // namespace
}  // namespace qv::agent
