// Remembered dispatch values and dispatch presets in files of a temporary folder.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <fstream>

#include "CICDKit/DispatchDefaultsStore.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "FileTestSupport.h"
#include "support/Harness.h"
#include "support/TemporaryFolder.h"

namespace qv::cicd {
namespace {

const domain::CIAccountID ann{qv::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e").value()};
const domain::CIAccountID bob{qv::Uuid::parse("7c9e6679-7425-40de-944b-e07fc1f90ae7").value()};

class DispatchDefaultsStoreTest : public ::testing::Test {
 protected:
  test::TemporaryFolder folder;
  asio::io_context context;
  std::shared_ptr<concurrency::BlockingIOExecutor> executor =
      concurrency::BlockingIOExecutor::make(context.get_executor(), "test.dispatch", 1);
  std::filesystem::path rememberedFile = folder.path() / "dispatch" / "remembered.json";
  std::filesystem::path presetFile = folder.path() / "dispatch" / "presets.json";

  DispatchDefaultsStore store() {
    return DispatchDefaultsStore(
        std::make_shared<FileListStorage<RememberedDispatch>>(rememberedFile, executor),
        std::make_shared<FileListStorage<DispatchPreset>>(presetFile, executor),
        [] { return qv::timestampFromMicroseconds(1'700'000'000'000'000); });
  }
  template <class T>
  T run(concurrency::Async<T> operation) {
    return concurrency::testing::runToEnd(context, std::move(operation));
  }
  void run(concurrency::Async<void> operation) {
    concurrency::testing::runToEnd(context, std::move(operation));
  }
};

TEST_F(DispatchDefaultsStoreTest, RememberedEntriesAreCappedReplacedAndFreeOfSecrets) {
  auto dispatch = store();
  EXPECT_EQ(run(dispatch.remembered(ann, domain::CIPipelineID{"ci"})), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(rememberedFile));

  for (int index = 0; index <= 50; ++index)
    run(dispatch.remember(
        RememberedDispatch{ann, domain::CIPipelineID{"p" + std::to_string(index)}, {{"n", "1"}}, {}}));
  auto list = run(dispatch.loadRemembered());
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list.front().pipelineID.rawValue, "p50");
  EXPECT_EQ(list.back().pipelineID.rawValue, "p1");

  run(dispatch.remember(RememberedDispatch{ann, domain::CIPipelineID{"p10"}, {{"n", "1"}}, {}}));
  EXPECT_EQ(run(dispatch.loadRemembered()).front().pipelineID.rawValue, "p10");
  run(dispatch.remember(RememberedDispatch{ann,
                                           domain::CIPipelineID{"P10"},
                                           {{"password", "hunter2"}, {"env", "prod"}},
                                           {{"x", "ghp_abcdefghijklmnop"}}}));
  run(dispatch.forget(ann, domain::CIPipelineID{"p11"}));
  list = run(dispatch.loadRemembered());
  EXPECT_EQ(list.size(), 49u) << "P10 is a key of its own and pushed p1 out; p11 was forgotten";
  EXPECT_EQ(list.front(), (RememberedDispatch{ann, domain::CIPipelineID{"P10"}, {{"env", "prod"}}, {}}));
  EXPECT_EQ(list[1].pipelineID.rawValue, "p10");

  const auto file = readFile(rememberedFile);
  EXPECT_EQ(file.find("hunter2"), std::string::npos);
  EXPECT_EQ(file.find("ghp_"), std::string::npos);
  EXPECT_EQ(file.find("\"p11\""), std::string::npos);
  EXPECT_EQ(run(store().loadRemembered()), list) << "the file does not read back";
}

TEST_F(DispatchDefaultsStoreTest, DamagedFilesReadAsEmpty) {
  std::filesystem::create_directories(rememberedFile.parent_path());
  std::ofstream(rememberedFile) << "{\"not\": \"a list\"}";
  std::ofstream(presetFile) << R"([{"target": {"pipeline": {}, "job": {"name": "x"}}}])";
  auto dispatch = store();
  EXPECT_TRUE(run(dispatch.loadRemembered()).empty());
  EXPECT_TRUE(run(dispatch.loadPresets()).empty());
  // Forgetting an account that has nothing writes nothing.
  run(dispatch.forgetAccount(bob));
  EXPECT_EQ(readFile(rememberedFile), "{\"not\": \"a list\"}");
}

TEST_F(DispatchDefaultsStoreTest, Presets) {
  auto dispatch = store();
  const domain::CIPipeline pipeline{domain::CIPipelineID{"deploy.yml"},
                                    domain::CIProjectID{"o/r"},
                                    ann,
                                    "Deploy",
                                    "",
                                    true,
                                    false,
                                    domain::CIPipelineCapabilities::none,
                                    std::nullopt};
  const auto scope = DispatchPresetScope::of(pipeline);
  const auto content = DispatchPresetContent{"main",
                                             {{"z_token", "a"}, {"a_token", "b"}, {"env", "prod"}},
                                             {{"B_TOKEN", "c"}, {"region", "eu"}},
                                             {}};
  const auto build2 = run(dispatch.savePreset("  Build 2 \n", content, scope)).value();
  EXPECT_EQ(build2.name, "Build 2");
  EXPECT_EQ(build2.content.withheldSecrets, (std::vector<std::string>{"B_TOKEN", "a_token", "z_token"}));
  EXPECT_EQ(build2.content.parameters, (TextMap{{"env", "prod"}}));
  const auto build10 = run(dispatch.savePreset("Build 10", {}, scope)).value();
  EXPECT_EQ(run(dispatch.savePreset(" \t\n", {}, scope)).error(), DispatchPresetError::emptyName);
  EXPECT_EQ(run(dispatch.savePreset("build 10", {}, scope)).error(), DispatchPresetError::nameTaken);
  EXPECT_TRUE(run(dispatch.savePreset("build 10", {}, DispatchPresetScope::of(pipeline, "deploy-job"))));

  const auto names = [&] {
    std::vector<std::string> out;
    for (const auto& preset : run(dispatch.presets(scope))) out.push_back(preset.name);
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"Build 2", "Build 10"}));
  ASSERT_TRUE(run(dispatch.renamePreset(build10.id, "BUILD 10")));
  EXPECT_EQ(run(dispatch.renamePreset(build10.id, "build 2")).error(), DispatchPresetError::nameTaken);
  EXPECT_EQ(run(dispatch.renamePreset(qv::Uuid::random(), "x")).error(), DispatchPresetError::notFound);
  auto withOld = content;
  withOld.withheldSecrets = {"B_TOKEN", "old"};
  ASSERT_TRUE(run(dispatch.updatePreset(build2.id, withOld)));
  const auto stored = run(store().loadPresets());
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].content.withheldSecrets,
            (std::vector<std::string>{"B_TOKEN", "a_token", "z_token", "old"}));
  EXPECT_EQ(stored[1].name, "BUILD 10");
  const auto file = readFile(presetFile);
  EXPECT_NE(file.find(R"("target":{"pipeline":{}})"), std::string::npos) << file;
  EXPECT_EQ(file.find("\"c\""), std::string::npos);

  run(dispatch.forgetAccount(ann));
  EXPECT_TRUE(run(store().loadPresets()).empty());
}

TEST(DispatchSecrets, Table) {
  struct Case {
    std::string_view name;
    std::string_view value;
    bool secret;
  };
  const Case cases[] = {
      {"GITHUB_TOKEN", "x", true},
      {"db_password", "", true},
      {"ssh_key", "x", true},
      {"key", "x", true},
      {"keyboard", "qwerty", false},
      {"monkey", "banana", false},
      {"sha", "0123456789abcdef0123456789abcdef01234567", false},
      {"value", "abcdefghijklmnopqrstuvwxyz0123456", true},
      {"value", "abcdefghijklmnop qrstuvwxyz0123456", false},
      {"value", "abcdefghijklmnopqrstuvwxyz01234", false},
      {"value", "abcdefghijklmnopqrstuvwxyz0123456\xC3\xA9", false},
      {"value", "abcdefghijklmnopqrstuvwxyzabcdefgh", false},
      {"value", "01234567890123456789012345678901234", false},
      {"value", "  GHP_x", true},
      {"value", "Bearer abc", true},
      {"value", "-----BEGIN RSA", true},
      {"value", "AKIAxyz", true},
  };
  for (const auto& c : cases) EXPECT_EQ(looksSecret(c.name, c.value), c.secret) << c.name << " = " << c.value;
}

}  // namespace
}  // namespace qv::cicd
