// The keychain stand-in: statuses, private permissions, safe file names and atomic replacement.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/secrets/SecretStore.h"
#include "support/TemporaryFolder.h"

namespace qv::platform {
namespace {

namespace status = secret_status;

std::string textOf(const SecretRead& read) {
  return {reinterpret_cast<const char*>(read.data.reveal().data()), read.data.size()};
}

mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(SecretStore, KeychainStatuses) {
  qv::test::TemporaryFolder folder;
  SecretStore store(SecretStore::folderIn(folder.path()));
  const auto one = qv::Bytes::fromText("one");
  const auto two = qv::Bytes::fromText("two");
  EXPECT_EQ(store.read("svc", "acct").status, status::itemNotFound);
  EXPECT_EQ(store.update("svc", "acct", one.span()), status::itemNotFound);
  EXPECT_EQ(store.remove("svc", "acct"), status::itemNotFound);
  EXPECT_EQ(store.add("svc", "acct", one.span()), status::success);
  EXPECT_EQ(store.add("svc", "acct", two.span()), status::duplicateItem);
  EXPECT_EQ(textOf(store.read("svc", "acct")), "one");
  EXPECT_EQ(addOrUpdate(store, "svc", "acct", two.span()), status::success);
  EXPECT_EQ(textOf(store.read("svc", "acct")), "two");
  EXPECT_EQ(addOrUpdate(store, "svc", "other.saved", one.span()), status::success);
  EXPECT_EQ(addOrUpdate(store, "another", "acct", one.span()), status::success);
  EXPECT_EQ(*store.accounts("svc"), (std::vector<std::string>{"acct", "other.saved"}));
  EXPECT_EQ(store.remove("svc", "acct"), status::success);
  EXPECT_EQ(store.read("svc", "acct").status, status::itemNotFound);
  EXPECT_EQ(*store.accounts("svc"), (std::vector<std::string>{"other.saved"}));
}

TEST(SecretStore, OwnerOnlyFilesWithNamesThatStayInside) {
  qv::test::TemporaryFolder folder;
  const auto secrets = SecretStore::folderIn(folder.path());
  std::filesystem::create_directories(secrets);
  std::filesystem::permissions(secrets, std::filesystem::perms::all);  // loosened by hand
  SecretStore store(secrets);
  const auto data = qv::Bytes::fromText("hunter2");
  ASSERT_EQ(store.add("../../etc", "/passwd\n", data.span()), status::success);
  EXPECT_EQ(modeOf(secrets), 0700u);
  const auto file = store.itemFile("../../etc", "/passwd\n");
  EXPECT_EQ(file.parent_path(), secrets);
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(secrets), {}), 1);
  EXPECT_EQ(*store.accounts("../../etc"), std::vector<std::string>{"/passwd\n"});
  ASSERT_EQ(store.update("../../etc", "/passwd\n", data.span()), status::success);
  EXPECT_EQ(modeOf(file), 0600u);
}

TEST(SecretStore, LeftoversOfAnInterruptedWriteAreIgnored) {
  qv::test::TemporaryFolder folder;
  SecretStore store(folder.path() / "secrets");
  ASSERT_EQ(store.add("svc", "acct", qv::Bytes::fromText("old").span()), status::success);
  const auto file = store.itemFile("svc", "acct");
  std::ofstream(file.parent_path() / ("." + file.filename().string() + ".a1b2c3")) << "ne";
  EXPECT_EQ(textOf(store.read("svc", "acct")), "old");
  EXPECT_EQ(*store.accounts("svc"), std::vector<std::string>{"acct"});
}

TEST(SecretStore, CrashMidWriteLeavesOldOrNewNeverAMix) {
  qv::test::TemporaryFolder folder;
  SecretStore store(folder.path() / "secrets");
  const std::string first(256 * 1024, 'a');
  const std::string second(256 * 1024, 'b');
  ASSERT_EQ(store.add("svc", "acct", qv::Bytes::fromText(first).span()), status::success);
  for (int round = 0; round < 8; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      SecretStore writer(folder.path() / "secrets");
      for (int index = 0;; ++index)
        writer.update("svc", "acct", qv::Bytes::fromText(index % 2 ? first : second).span());
    }
    ::usleep(static_cast<useconds_t>(2000 + round * 1500));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const auto text = textOf(store.read("svc", "acct"));
    EXPECT_TRUE(text == first || text == second) << "round " << round << ": " << text.size() << " bytes";
  }
}

TEST(InMemorySecretItems, FailsOnRequest) {
  InMemorySecretItems items;
  const auto data = qv::Bytes::fromText("x");
  EXPECT_EQ(addOrUpdate(items, "s", "a", data.span()), status::success);
  EXPECT_EQ(addOrUpdate(items, "s", "a", data.span()), status::success);
  EXPECT_EQ(items.writeCount(), 2);
  items.failWith(-34018);
  EXPECT_EQ(items.read("s", "a").status, -34018);
  EXPECT_EQ(items.accounts("s").error(), -34018);
}

}  // namespace
}  // namespace qv::platform
