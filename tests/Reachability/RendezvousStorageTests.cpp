// The rendezvous list in "rendezvous.json": first launch, the written form, invalid entries, and damaged
// files set aside without ever replacing an earlier one.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "AgentCore/reachability/RendezvousStorage.h"
#include "Reachability/ReachabilityTestSupport.h"
#include "support/TemporaryFolder.h"

namespace qv::agent {
namespace {

using testing::endpoint;

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }

class RendezvousStorageTest : public ::testing::Test {
 protected:
  test::TemporaryFolder folder;
  std::filesystem::path file = folder.path() / "data" / "rendezvous.json";
  domain::RendezvousEndpoints defaults{{endpoint("default.example")}};
  FileRendezvousStorage storage{file, defaults};
};

TEST_F(RendezvousStorageTest, TheFirstLaunchListUntilAListIsSaved) {
  EXPECT_EQ(storage.load(), defaults);
  EXPECT_FALSE(std::filesystem::exists(file));

  auto pinned = endpoint("node.example", 443);
  pinned.keyFingerprint = qv::Bytes(std::vector<std::uint8_t>(32, 1));
  const domain::RendezvousEndpoints saved{{pinned, endpoint("other.example")}};
  ASSERT_TRUE(storage.save(saved));
  EXPECT_EQ(storage.load(), saved);
  // Pretty-printed, keys sorted, alternates always written.
  const auto text = contents(file);
  EXPECT_TRUE(text.starts_with("{\n  \"entries\": [\n")) << text;
  EXPECT_NE(text.find("\"alternates\": [],\n"), std::string::npos) << text;
  EXPECT_LT(text.find("\"host\""), text.find("\"keyFingerprint\""));

  ASSERT_TRUE(storage.save({}));
  EXPECT_EQ(storage.load(), domain::RendezvousEndpoints{});
}

TEST_F(RendezvousStorageTest, InvalidEntriesAreLeftOut) {
  std::filesystem::create_directories(file.parent_path());
  write(file, R"({"entries":[{"host":"a.example","port":0,"roles":["relay"]},
                             {"host":"b.example","port":1,"roles":["push"]},
                             {"host":"c.example","port":2,"roles":[]}]})");
  auto kept = endpoint("b.example", 1);
  kept.roles = {};
  kept.roles.insert(domain::RendezvousRole::push);
  EXPECT_EQ(storage.load(), domain::RendezvousEndpoints{{kept}});
}

TEST_F(RendezvousStorageTest, DamagedFilesAreSetAsideAndNoneIsReplaced) {
  std::filesystem::create_directories(file.parent_path());
  const std::string damaged[] = {"not json", R"({"list":[]})",
                                 R"({"entries":[{"host":"a.example","port":1,"roles":["mirror"]}]})"};
  for (const auto& text : damaged) {
    SCOPED_TRACE(text);
    write(file, text);
    EXPECT_EQ(storage.load(), domain::RendezvousEndpoints{});
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  EXPECT_EQ(contents(file.string() + ".damaged"), damaged[0]);
  EXPECT_EQ(contents(file.string() + ".damaged.2"), damaged[1]);
  EXPECT_EQ(contents(file.string() + ".damaged.3"), damaged[2]);
  // With the file set aside, the next load is a first launch again.
  EXPECT_EQ(storage.load(), defaults);
}

}  // namespace
}  // namespace qv::agent
