// Slash commands from temporary home and project trees: front matter, block scalars, quotes, namespaces,
// TOML, skills, large and hidden folders, and the order of project, user and built-in commands.
#include "AIService/SlashCommandSources.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/TemporaryFolder.h"

namespace qv::ai {
namespace {

using Origin = SlashCommandOrigin;
using Fields = SlashCommandSources::Fields;
const std::map<std::string, std::vector<SlashCommand>> none;

class SlashCommandSourcesTest : public ::testing::Test {
 protected:
  std::filesystem::path home() const { return temporary.path() / "home"; }
  std::filesystem::path project() const { return temporary.path() / "project"; }
  static void write(const std::filesystem::path& file, std::string_view text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  // The built-in table unless another is given.
  SlashCommandSources sources(std::optional<std::map<std::string, std::vector<SlashCommand>>> builtIn = std::nullopt) const {
    return SlashCommandSources(home(), {}, std::move(builtIn));
  }
  static std::vector<std::string> names(const SlashCommandList& list) {
    std::vector<std::string> found;
    for (const auto& command : list.commands) found.push_back(command.name);
    return found;
  }
  static const SlashCommand* find(const SlashCommandList& list, std::string_view name) {
    for (const auto& command : list.commands) {
      if (command.name == name) return &command;
    }
    return nullptr;
  }

  test::TemporaryFolder temporary;
};

TEST_F(SlashCommandSourcesTest, ProjectHidesUserAndBothHideBuiltInCommands) {
  write(project() / ".claude/commands/deploy.md", "Deploy the project");
  write(home() / ".claude/commands/deploy.md", "Deploy from home");
  write(home() / ".claude/commands/Zap.md", "# Zap things");
  write(home() / ".claude/commands/clear.md", "My own clear");
  write(home() / ".claude/commands/.hidden.md", "never seen");
  write(home() / ".claude/commands/_private.md", "no");
  write(home() / ".claude/commands/with space.md", "no");
  write(home() / ".claude/commands/notes.txt", "not a command");
  write(home() / ".claude/commands/LOUD.MD", "Loud");
  write(home() / ".claude/commands/git/push.md", "Push it");
  write(home() / ".claude/commands/git/deeper/ignored.md", "no");
  write(home() / ".claude/commands/.secret/hidden.md", "no");
  const std::map<std::string, std::vector<SlashCommand>> builtIn{
      {"claude", {SlashCommand{"help", std::nullopt, "Help", Origin::builtIn}, SlashCommand{"clear", std::nullopt, "Clear", Origin::builtIn}}}};
  const auto list = sources(builtIn).list("claude", project());
  EXPECT_EQ(list.tool, "claude");
  EXPECT_EQ(names(list), (std::vector<std::string>{"deploy", "LOUD", "Zap", "clear", "git:push", "help"}));
  EXPECT_EQ(list.commands[0].origin, Origin::project);
  EXPECT_EQ(list.commands[0].description, "Deploy the project");
  EXPECT_EQ(find(list, "Zap")->description, "Zap things");
  EXPECT_EQ(find(list, "clear")->origin, Origin::user);
  EXPECT_EQ(find(list, "help")->origin, Origin::builtIn);
  // Without a folder, only the home's and the built-in ones; the home as the folder lists its commands as the project's.
  EXPECT_EQ(find(sources(builtIn).list("claude", std::nullopt), "deploy")->description, "Deploy from home");
  EXPECT_EQ(find(sources(builtIn).list("claude", home()), "deploy")->origin, Origin::project);
}

TEST_F(SlashCommandSourcesTest, FrontMatterValuesAndBlockScalars) {
  struct Case {
    const char* text;
    Fields fields;
  };
  const Case cases[] = {
      {"---\ndescription: Run the tests\nargument-hint: [pattern]\n---\n# Body", {std::nullopt, "Run the tests", "[pattern]"}},
      {"---\r\ndescription: >-\r\n  Folded over\r\n  two lines\r\n---\r\nbody", {std::nullopt, "Folded over two lines", std::nullopt}},
      {"---\ndescription: \"Say \\\"hi\\\"\\nthen go\" trailing\n---", {std::nullopt, "Say \"hi\" then go", std::nullopt}},
      {"---\ndescription: 'keep \\n as is'\n---", {std::nullopt, "keep \\n as is", std::nullopt}},
      {"---\ndescription: plain # a comment\nargument_hint: <file>\n---", {std::nullopt, "plain", "<file>"}},
      {"---\nname: x\nDescription: first\ndescription: second\n---", {"x", "second", std::nullopt}},
      {"---\ndescription:\n---\n\n## Heading as description  ", {std::nullopt, "Heading as description", std::nullopt}},
      {"---\ndescription: never closed\nstill front matter", {std::nullopt, "never closed", std::nullopt}},
      {"\"unclosed quote", {std::nullopt, "\"unclosed quote", std::nullopt}},
  };
  for (const auto& [text, fields] : cases) EXPECT_EQ(SlashCommandSources::readMarkdown(text, true), fields) << text;
  EXPECT_EQ(SlashCommandSources::readMarkdown("Body only", false), Fields{});
}

TEST_F(SlashCommandSourcesTest, TomlDescriptions) {
  struct Case {
    const char* text;
    std::optional<std::string> description;
  };
  const Case cases[] = {
      {"prompt = \"x\"\ndescription = \"Review \\\"this\\\"\"", "Review \"this\""},
      {"description = '''Three quotes''' extra", "Three quotes"},
      {"description = \"\"\"Open to the end", "Open to the end"},
      {"description = 'single \\n kept'", "single \\n kept"},
      {"[section]\ndescription = \"too late\"", std::nullopt},
      {"Description = \"wrong case\"", std::nullopt},
  };
  for (const auto& [text, description] : cases) EXPECT_EQ(SlashCommandSources::readToml(text).description, description) << text;
}

TEST_F(SlashCommandSourcesTest, EachToolReadsItsOwnPlaces) {
  write(home() / ".gemini/commands/review.toml", "description = \"Review code\"\n");
  write(home() / ".gemini/commands/review.md", "Not for this tool");
  write(project() / ".qwen/commands/a.md", "Markdown command");
  write(project() / ".qwen/commands/b.toml", "description = \"TOML command\"");
  write(home() / ".gemini/skills/writer/SKILL.md", "---\nname: prose-writer\ndescription: Writes prose\n---");
  write(home() / ".gemini/skills/nameless/SKILL.md", "Body text is not a description");
  write(home() / ".gemini/skills/spaced/SKILL.md", "---\nname: has space\n---");
  write(home() / ".gemini/skills/empty/README.md", "no skill file");
  write(home() / ".gemini/antigravity-cli/skills/deep/SKILL.md", "---\ndescription: Home only\n---");
  write(project() / ".gemini/antigravity-cli/skills/shallow/SKILL.md", "---\ndescription: Never from a project\n---");
  write(project() / ".opencode/command/ship.md", "Ship it");
  write(home() / ".config/opencode/commands/lint.md", "Lint it");
  write(project() / ".grok/commands/plan-it.md", "Plan it");
  write(project() / ".claude/commands/plan-it.md", "Shadowed by the tool's own folder");
  write(home() / ".claude/skills/shared/SKILL.md", "---\ndescription: Shared skill\n---");
  write(home() / ".grok/skills/own/SKILL.md", "---\ndescription: Own skill\n---");
  const auto gemini = sources(none).list("gemini", project());
  EXPECT_EQ(names(gemini), (std::vector<std::string>{"nameless", "prose-writer", "review"}));
  EXPECT_EQ(find(gemini, "review")->description, "Review code");
  EXPECT_EQ(find(gemini, "nameless")->description, std::nullopt);
  EXPECT_EQ(names(sources(none).list("qwen", project())), (std::vector<std::string>{"a", "b"}));
  const auto agy = sources(none).list("agy", project());
  EXPECT_EQ(names(agy), (std::vector<std::string>{"deep", "nameless", "prose-writer"}));
  EXPECT_EQ(find(agy, "deep")->origin, Origin::user);
  EXPECT_EQ(names(sources(none).list("opencode", project())), (std::vector<std::string>{"ship", "lint"}));
  // Its own folders first, then those it shares with claude.
  const auto grok = sources(none).list("grok", project());
  EXPECT_EQ(names(grok), (std::vector<std::string>{"plan-it", "own", "shared"}));
  EXPECT_EQ(find(grok, "plan-it")->description, "Plan it");
  EXPECT_TRUE(sources(none).list("codex", project()).commands.empty());
  EXPECT_TRUE(sources().list("cursor-agent", project()).commands.empty());
  EXPECT_EQ(sources().list("codex", std::nullopt).commands.size(), 48u);
}

TEST_F(SlashCommandSourcesTest, FoldersFilesAndTextsAreBounded) {
  for (int index = 0; index < 250; ++index) {
    write(home() / ".claude/commands" / (std::string(index < 10 ? "c00" : index < 100 ? "c0" : "c") + std::to_string(index) + ".md"), "x");
  }
  const auto list = sources(none).list("claude", std::nullopt);
  ASSERT_EQ(list.commands.size(), 200u);
  EXPECT_EQ(list.commands.back().name, "c199");
  const SlashCommandSources bounded(home(), {}, std::map<std::string, std::vector<SlashCommand>>{});
  EXPECT_EQ(bounded.clip(std::string(300, 'a')), std::string(300, 'a'));
  EXPECT_EQ(bounded.clip(std::string(301, 'a')), std::string(299, 'a') + "\u2026");
  EXPECT_EQ(bounded.clip(std::string("  one\r\n\u2028two  ")), "one two");
  EXPECT_EQ(bounded.clip(std::string(" \n ")), std::nullopt);
  // A character cut at the read limit turns into a replacement character.
  write(temporary.path() / "long.md", std::string(16383, 'a') + "\u00e9tail");
  const auto text = bounded.readText(temporary.path() / "long.md");
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->ends_with("a\uFFFD")) << text->substr(text->size() - 8);
  struct Name {
    std::string name;
    bool valid;
  };
  for (const auto& [name, valid] : {Name{"git:push", true}, Name{"\u00e9crire-2.0", true}, Name{"_x", false}, Name{"-x", false},
                                    Name{"a b", false}, Name{std::string(64, 'a'), true}, Name{std::string(65, 'a'), false}, Name{"", false}}) {
    EXPECT_EQ(SlashCommandSources::isValidName(name), valid) << name;
  }
}

TEST(BuiltInSlashCommandsTest, TheTableHoldsEachToolsCommandsInOrder) {
  const auto& table = BuiltInSlashCommands::table();
  const std::map<std::string, std::size_t> counts{{"agy", 44}, {"claude", 79}, {"codex", 48}, {"gemini", 42},
                                                  {"grok", 62}, {"opencode", 17}, {"qwen", 83}};
  ASSERT_EQ(table.size(), counts.size());
  for (const auto& [tool, count] : counts) {
    EXPECT_EQ(table.at(tool).size(), count) << tool;
    for (const auto& command : table.at(tool)) {
      EXPECT_TRUE(command.description || command.name == "sandbox") << tool << " " << command.name;
      EXPECT_LE(command.description.value_or("").size(), 196u);
      EXPECT_TRUE(!command.hint || tool == "grok" || tool == "qwen") << command.name;
    }
  }
  EXPECT_EQ(table.at("agy")[6].description, "Search code in the workspace (usage: /codesearch <query>)");
  EXPECT_EQ(table.at("grok")[29].hint, "[N] [file]");
  EXPECT_EQ(table.at("opencode")[12].description, "review changes [commit|branch|pr], defaults to uncommitted");
}

}  // namespace
}  // namespace qv::ai
