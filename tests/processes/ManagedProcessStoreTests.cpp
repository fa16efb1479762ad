// The managed-process file: policy conversions, the JSON form, damaged files, owner-only writes.
#include "processes/ManagedProcessStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/Coder.h"

namespace qv::processes {
namespace {

using namespace std::chrono_literals;
namespace Policy = domain::RestartPolicyCase;

TEST(ManagedProcessStore, RestartPoliciesConvertBothWays) {
  struct Case {
    domain::RestartPolicy policy;
    StoredRestartPolicy stored;
    domain::RestartPolicy readBack;
  };
  const Case cases[] = {
      {Policy::onFailure{3, 1500ms}, {true, 3, 1500}, Policy::onFailure{3, 1500ms}},
      {Policy::onFailure{3, 0ms}, {true, 3, 1}, Policy::onFailure{3, 1ms}},
      {Policy::onFailure{2, 2500us}, {true, 2, 2}, Policy::onFailure{2, 2ms}},
      {Policy::never{}, {false, 5, 1000}, Policy::never{}},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(StoredRestartPolicy::from(testCase.policy), testCase.stored);
    EXPECT_EQ(testCase.stored.policy(), testCase.readBack);
  }
  EXPECT_EQ((StoredRestartPolicy{false, 9, 9}.policy()), domain::RestartPolicy(Policy::never{}));
  EXPECT_EQ((StoredRestartPolicy{true, 0, 250}.policy()), domain::RestartPolicy(Policy::onFailure{0, 250ms}));
}

class ManagedProcessFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("qv-managed-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path file() const { return folder_ / "data" / "managed-processes.json"; }
  std::string contents(const std::filesystem::path& path) const {
    std::ifstream stream(path);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
  }
  void write(std::string_view text) {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file()) << text;
  }

  std::filesystem::path folder_;
};

TEST_F(ManagedProcessFileTest, RecordsRoundTripInTheirJsonForm) {
  StoredManagedProcess web{*qv::Uuid::parse("6f1c0f5e-8a3b-4c1d-9e2f-0a1b2c3d4e5f"),
                           "web",
                           "npm",
                           {"run", "dev"},
                           *qv::Uuid::parse("11111111-2222-3333-4444-555555555555"),
                           {"apps", "site"},
                           {{"PORT", "3000"}},
                           {true, 5, 1000},
                           4711,
                           qv::timestampFromMicroseconds(1'700'000'000'250'000)};
  auto bare = web;
  bare.id = qv::Uuid::random();
  bare.lastPID.reset();
  bare.lastStartedAt.reset();

  FileManagedProcessStorage storage(file());
  EXPECT_TRUE(storage.load().empty()) << "no file is no processes";
  ASSERT_TRUE(storage.save({web, bare}));
  EXPECT_EQ(storage.load(), (std::vector<StoredManagedProcess>{web, bare}));

  auto json = qv::parseJson(contents(file()));
  ASSERT_TRUE(json && json->is_array());
  EXPECT_EQ((*json)[0]["id"], "6F1C0F5E-8A3B-4C1D-9E2F-0A1B2C3D4E5F");
  EXPECT_DOUBLE_EQ((*json)[0]["lastStartedAt"].get<double>(), 1'700'000'000.25);
  EXPECT_EQ((*json)[0]["restartPolicy"]["backoffMilliseconds"], 1000);
  EXPECT_FALSE((*json)[1].contains("lastPID"));
  EXPECT_FALSE((*json)[1].contains("lastStartedAt"));

  struct stat status {};
  ASSERT_EQ(::stat(file().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u) << "environment values are the owner's alone";

  ASSERT_TRUE(storage.save({}));
  EXPECT_EQ(contents(file()), "[]");
}

TEST_F(ManagedProcessFileTest, ADamagedFileIsSetAsideWithoutReplacingAnEarlierOne) {
  const std::string lacksPolicy =
      R"([{"id":"6F1C0F5E-8A3B-4C1D-9E2F-0A1B2C3D4E5F","name":"web","command":"npm","arguments":[],)"
      R"("workspace":"11111111-2222-3333-4444-555555555555","directory":[],"environment":{}}])";
  FileManagedProcessStorage storage(file());
  write(lacksPolicy);
  EXPECT_TRUE(storage.load().empty());
  EXPECT_EQ(contents(folder_ / "data" / "managed-processes.json.damaged"), lacksPolicy);
  EXPECT_FALSE(std::filesystem::exists(file()));

  write("not json");
  EXPECT_TRUE(storage.load().empty());
  EXPECT_EQ(contents(folder_ / "data" / "managed-processes.json.damaged"), lacksPolicy);
  EXPECT_EQ(contents(folder_ / "data" / "managed-processes.json.damaged.2"), "not json");
}

}  // namespace
}  // namespace qv::processes
