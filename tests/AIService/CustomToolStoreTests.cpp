// The custom tool file: read once, rewritten whole after each change, never half-written.
#include "AIService/CustomToolStore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "../support/TemporaryFolder.h"
#include "platform/posix/SystemCalls.h"

namespace qv::ai {
namespace {

namespace fs = std::filesystem;
namespace Delivery = TaskDeliveryCase;

KnownTool tool(std::string id, std::string name = "Tool", TaskDelivery delivery = Delivery::positional{}) {
  return KnownTool{std::move(id), std::move(name), "run-it", std::move(delivery)};
}

std::string contents(const fs::path& file) {
  return platform::posix::readWholeFile(file).value_or("");
}

void writeText(const fs::path& file, const std::string& text) {
  std::ofstream(file) << text;
}

std::vector<std::string> ids(const std::vector<KnownTool>& tools) {
  std::vector<std::string> list;
  for (const auto& each : tools) list.push_back(each.id);
  return list;
}

TEST(CustomToolStore, StartsEmptyAndTheFirstAddCreatesTheFolderAndTheFile) {
  test::TemporaryFolder temporary;
  const auto file = temporary.path() / "data" / "deeper" / "ai-tools.json";
  CustomToolStore store(file);
  EXPECT_TRUE(store.all().empty());

  const auto added = store.add(tool("aider", "Aider", Delivery::flag{"--message"}));
  EXPECT_EQ(added, std::vector<KnownTool>{tool("aider", "Aider", Delivery::flag{"--message"})});
  EXPECT_EQ(
      contents(file),
      R"([{"delivery":{"flag":{"_0":"--message"}},"displayName":"Aider","executable":"run-it","id":"aider"}])");
  EXPECT_EQ(CustomToolStore(file).all(), added);
}

TEST(CustomToolStore, AnAddReplacesEveryToolOfItsIdAndARemoveRewritesTheFileEvenWithoutAMatch) {
  test::TemporaryFolder temporary;
  const auto file = temporary.path() / "ai-tools.json";
  // A hand-written file holding one id twice keeps both until that id is added or removed.
  writeText(file, CustomToolStore::encode({tool("a"), tool("b"), tool("a", "Second"), tool("c")}));
  CustomToolStore store(file);
  EXPECT_EQ(ids(store.all()), (std::vector<std::string>{"a", "b", "a", "c"}));
  EXPECT_EQ(ids(store.add(tool("b", "New"))), (std::vector<std::string>{"a", "a", "c", "b"}));
  EXPECT_EQ(store.all().back().displayName, "New");
  EXPECT_EQ(ids(store.remove("a")), (std::vector<std::string>{"c", "b"}));

  writeText(file, "stale");
  EXPECT_EQ(ids(store.remove("absent")), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(ids(CustomToolStore(file).all()), (std::vector<std::string>{"c", "b"}));
}

TEST(CustomToolStore, AFileThatDoesNotDecodeWholeReadsAsNoTools) {
  const std::string good = R"({"id":"x","displayName":"X","executable":"x","delivery":{"positional":{}}})";
  const std::vector<std::string> texts = {
      "",
      "not json",
      good,  // an object, not an array
      "[" + good + R"(,{"id":"y","displayName":"Y","executable":"y"}])",
      "[" + good + R"(,{"id":"y","displayName":"Y","executable":"y","delivery":"positional"}])",
      "[" + good + ",3]",
  };
  test::TemporaryFolder temporary;
  const auto file = temporary.path() / "ai-tools.json";
  for (const auto& text : texts) {
    writeText(file, text);
    EXPECT_TRUE(CustomToolStore(file).all().empty()) << text;
  }
  writeText(file, "[" + good + "]");
  EXPECT_EQ(CustomToolStore(file).all().size(), 1u);
}

TEST(CustomToolStore, DeliveriesAreWrittenAsSingleKeyObjects) {
  const std::vector<std::pair<TaskDelivery, std::string>> cases = {
      {Delivery::positional{}, R"({"positional":{}})"},
      {Delivery::flag{"-p"}, R"({"flag":{"_0":"-p"}})"},
      {Delivery::subcommand{"run"}, R"({"subcommand":{"_0":"run"}})"},
      {Delivery::interactive{}, R"({"interactive":{}})"},
  };
  for (const auto& [delivery, text] : cases) {
    const auto encoded = CustomToolStore::encode({tool("t", "T", delivery)});
    EXPECT_NE(encoded.find(R"("delivery":)" + text), std::string::npos) << encoded;
    EXPECT_EQ(CustomToolStore::decode(encoded), std::vector<KnownTool>{tool("t", "T", delivery)});
  }
}

TEST(CustomToolStore, AWriterKilledMidLoopLeavesTheOldOrTheNewFileWhole) {
  test::TemporaryFolder temporary;
  const auto file = temporary.path() / "ai-tools.json";
  const std::vector<KnownTool> small = {tool("small")};
  std::vector<KnownTool> large;
  for (int index = 0; index < 2000; ++index)
    large.push_back(tool("tool-" + std::to_string(index), std::string(64, 'n')));
  for (int round = 0; round < 5; ++round) {
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      CustomToolStore store(file);
      for (;;) {
        for (const auto& each : small) store.add(each);
        for (const auto& each : large) store.add(each);
        store.remove("small");
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + 20 * round));
    ::kill(writer, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    if (!fs::exists(file)) continue;
    const auto text = contents(file);
    EXPECT_TRUE(text == "[]" || !CustomToolStore::decode(text).empty()) << text.substr(0, 200);
  }
}

}  // namespace
}  // namespace qv::ai
