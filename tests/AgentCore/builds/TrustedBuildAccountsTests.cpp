// "build-watch.json" in a temporary folder: its exact form, a fresh folder, and damaged files set aside
// under names that never replace an earlier copy.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <fstream>

#include "AgentCore/builds/TrustedBuildAccounts.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "support/Harness.h"
#include "support/TemporaryFolder.h"

namespace qv::agent {
namespace {

namespace fs = std::filesystem;
using concurrency::testing::runToEnd;

std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct AccountsFile : ::testing::Test {
  asio::io_context context;
  test::TemporaryFolder folder;
  fs::path file = folder.path() / "data" / "build-watch.json";
  std::vector<fs::path> reported;
  FileBuildWatchStorage storage{file, concurrency::BlockingIOExecutor::make(context.get_executor(), "test", 1),
                                [this](fs::path damaged) -> concurrency::Async<void> {
                                  reported.push_back(damaged);
                                  co_return;
                                }};
  std::vector<TrustedBuildAccount> load() { return runToEnd(context, storage.load()); }
};

TEST_F(AccountsFile, AccountsAreWrittenCompactInListOrderWithSecondsSince1970) {
  EXPECT_TRUE(load().empty());
  const std::vector<TrustedBuildAccount> accounts{
      {qv::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d").value(), domain::CIProviderKind::jenkins,
       domain::Url::parse("https://ci.example:8443/jenkins").value(), "ann", qv::timestampFromMicroseconds(1'700'000'000'250'000)},
      {qv::Uuid::parse("5a1c3b0e-7d2f-4e61-9a3b-2c4d5e6f7a8b").value(), domain::CIProviderKind::gitlabCI,
       domain::Url::parse("https://gitlab.example/api/v4").value(), "", qv::timestampFromMicroseconds(1'700'000'001'500'000)}};
  ASSERT_TRUE(runToEnd(context, storage.save(accounts)));
  EXPECT_EQ(readText(file),
            R"([{"accountID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","kind":"jenkins","apiRoot":"https://ci.example:8443/jenkins",)"
            R"("login":"ann","trustedAt":1700000000.25},{"accountID":"5A1C3B0E-7D2F-4E61-9A3B-2C4D5E6F7A8B","kind":"gitlabCI",)"
            R"("apiRoot":"https://gitlab.example/api/v4","login":"","trustedAt":1700000001.5}])");
  EXPECT_EQ(load(), accounts);
  ASSERT_TRUE(runToEnd(context, storage.save({})));
  EXPECT_EQ(readText(file), "[]");
}

TEST_F(AccountsFile, ADamagedFileIsSetAsideUnderTheFirstFreeNameAndReported) {
  fs::create_directories(file.parent_path());
  const std::string element = R"("accountID":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","apiRoot":"https://ci.example","trustedAt":1)";
  std::ofstream(file) << R"([{)" + element + R"(,"kind":"circleci","login":""}])";
  EXPECT_TRUE(load().empty());
  EXPECT_TRUE(fs::exists(fs::path(file.string() + ".damaged")));
  std::ofstream(file) << R"([{)" + element + R"(,"kind":"jenkins"}])";
  EXPECT_TRUE(load().empty()) << "a missing login damages the file";
  EXPECT_TRUE(fs::exists(fs::path(file.string() + ".damaged.2"))) << "the first copy is not replaced";
  EXPECT_EQ(reported, (std::vector<fs::path>{file, file}));
  std::ofstream(file) << R"([{)" + element + R"(,"kind":"jenkins","login":"","colour":"blue"}])";
  EXPECT_EQ(load().size(), 1u) << "a key the file does not name is no damage";
  EXPECT_EQ(reported.size(), 2u);
}

}  // namespace
}  // namespace qv::agent
