// Task arguments of each delivery, the built-in catalogue, and the JSON form of known tools.
#include "AIService/KnownTool.h"

#include <gtest/gtest.h>

namespace qv::ai {
namespace {

namespace Delivery = TaskDeliveryCase;
using Arguments = std::vector<std::string>;

TEST(TaskDelivery, PutsTheTrimmedTaskOnTheCommandLineAsOneArgument) {
  struct Case {
    TaskDelivery delivery;
    std::string task;
    Arguments expected;
  };
  const Case cases[] = {
      {Delivery::positional{}, "  fix \"the\" bug\n", {"fix \"the\" bug"}},
      {Delivery::positional{}, " \n", {}},
      {Delivery::flag{"--message"}, "go on", {"--message", "go on"}},
      {Delivery::flag{"--message"}, "\t", {}},
      {Delivery::subcommand{"run"}, "x y", {"run", "x y"}},
      {Delivery::subcommand{"run"}, "", {"run"}},
      {Delivery::interactive{}, "task", {}},
  };
  for (const auto& [delivery, task, expected] : cases)
    EXPECT_EQ(taskArguments(delivery, task), expected) << task;
}

TEST(KnownTool, BuiltInCatalogueAndDefaults) {
  const auto& tools = builtInKnownTools();
  ASSERT_EQ(tools.size(), 13u);
  EXPECT_EQ(tools.front(), (KnownTool{"claude", "Claude Code", "claude", Delivery::positional{}}));
  EXPECT_EQ(tools[5], (KnownTool{"opencode", "opencode", "opencode", Delivery::subcommand{"run"}}));
  EXPECT_EQ(tools[11].delivery, TaskDelivery(Delivery::flag{"--prompt-interactive"}));
  for (const auto& tool : tools) EXPECT_EQ(tool.executable, tool.id);
  EXPECT_EQ(KnownTool::make("x", "X", std::nullopt, Delivery::interactive{}).executable, "x");
  EXPECT_NE((KnownTool{"a", "A", "a", Delivery::flag{"-m"}}),
            (KnownTool{"a", "A", "a", Delivery::flag{"-p"}}));
}

TEST(KnownToolJSON, WritesTheSingleKeyFormsAndReadsStrictly) {
  EXPECT_EQ(
      KnownToolJSON::write({"aider", "Aider", "/opt/aider", Delivery::flag{"--message"}}),
      R"({"delivery":{"flag":{"_0":"--message"}},"displayName":"Aider","executable":"/opt/aider","id":"aider"})");
  EXPECT_EQ(KnownToolJSON::write({"x", "X", "x", Delivery::interactive{}}),
            R"({"delivery":{"interactive":{}},"displayName":"X","executable":"x","id":"x"})");
  struct Case {
    std::string delivery;
    std::optional<TaskDelivery> expected;
  };
  const Case cases[] = {
      {R"({"positional":{}})", Delivery::positional{}},
      {R"({"positional":{"extra":1}})", Delivery::positional{}},
      {R"({"flag":{"_0":"--m"},"other":true})", Delivery::flag{"--m"}},
      {R"({"subcommand":{"_0":"run"}})", Delivery::subcommand{"run"}},
      {R"({"interactive":{}})", Delivery::interactive{}},
      {R"({})", std::nullopt},
      {R"({"flag":{"_0":"-m"},"positional":{}})", std::nullopt},
      {R"({"positional":true})", std::nullopt},
      {R"({"flag":{}})", std::nullopt},
  };
  for (const auto& [delivery, expected] : cases) {
    auto read =
        KnownToolJSON::read(R"({"id":"t","displayName":"T","executable":"t","delivery":)" + delivery + "}");
    if (expected) {
      ASSERT_TRUE(read.has_value()) << delivery << ": " << read.error();
      EXPECT_EQ(read->delivery, *expected) << delivery;
    } else {
      EXPECT_FALSE(read.has_value()) << delivery;
    }
  }
  EXPECT_EQ(KnownToolJSON::read(R"({"id":"t","displayName":"T","executable":"t","delivery":{}})").error(),
            "delivery: Invalid number of keys found, expected one.");
  EXPECT_FALSE(KnownToolJSON::read(R"({"id":"t","displayName":"T","delivery":{"positional":{}}})"));
  EXPECT_FALSE(
      KnownToolJSON::read(R"({"id":1,"displayName":"T","executable":"t","delivery":{"positional":{}}})"));
  for (const auto& tool : builtInKnownTools())
    EXPECT_EQ(KnownToolJSON::read(KnownToolJSON::write(tool)), tool);
}

}  // namespace
}  // namespace qv::ai
