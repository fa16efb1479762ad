// The owner's AI tools from this computer: profiles installed after a confirmation (from the terminal or
// refused without one), tools added by hand and kept across a restart, the archive cleared, and the
// headless commands that drive them.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <fstream>
#include <sstream>

#include "AIService/AdapterRegistry.h"
#include "AIService/CustomToolStore.h"
#include "AIService/SessionArchive.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "Velmoran/app/AICommands.h"
#include "Velmoran/app/AIToolsOwner.h"
#include "Velmoran/app/HeadlessFront.h"
#include "Velmoran/app/OwnerQuestionTexts.h"
#include "Velmoran/app/TestComposition.h"
#include "support/Harness.h"
#include "support/QuicLoopback.h"
#include "support/TemporaryFolder.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using concurrency::Async;
using concurrency::testing::drain;
using concurrency::testing::start;

std::string profileText(const std::string& tool, const std::string& extra = "") {
  return R"({"formatVersion":1,"tool":")" + tool + R"(","detect":{"command":"/bin/)" + tool + "\"}" + extra + "}";
}

void writeText(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

class ScriptedConfirmation final : public ai::ProfileInstallConfirming {
 public:
  explicit ScriptedConfirmation(bool answer) : answer_(answer) {}
  Async<bool> confirmInstall(std::string name, std::string commandLine) override {
    asked.emplace_back(std::move(name), std::move(commandLine));
    co_return answer_;
  }
  std::vector<std::pair<std::string, std::string>> asked;

 private:
  bool answer_;
};

class AIToolsOwnerTest : public ::testing::Test {
 protected:
  std::shared_ptr<AIToolsOwner> ownerWith(std::shared_ptr<ai::ProfileInstallConfirming> confirmation) {
    auto relay = std::make_shared<ProfileConfirmationRelay>();
    relay->answerWith(std::move(confirmation));
    AIToolParts parts;
    parts.builtInProfiles = builtIn;
    parts.profiles = std::make_shared<ai::UserProfiles>(folder.path() / "ai-profiles", relay, blocking);
    parts.customTools = customTools;
    parts.adapters = adapters;
    parts.archive = archive;
    parts.blocking = blocking;
    return std::make_shared<AIToolsOwner>(parts, [notes = notes](std::string text) -> Async<void> {
      notes->push_back(std::move(text));
      co_return;
    });
  }

  test::TemporaryFolder folder;
  qv::testing::BackgroundContext io;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking =
      concurrency::BlockingIOExecutor::make(io.executor(), "quorvantel.ai-owner-test", 2);
  fs::path builtIn = [this] {
    fs::create_directories(folder.path() / "Profiles");
    return folder.path() / "Profiles";
  }();
  std::shared_ptr<ai::CustomToolStore> customTools =
      std::make_shared<ai::CustomToolStore>(folder.path() / "ai-tools.json");
  std::shared_ptr<ai::AdapterRegistry> adapters =
      std::make_shared<ai::AdapterRegistry>(std::vector<ai::SharedAdapter>{}, ai::AdapterRegistry::genericFallback());
  std::shared_ptr<ai::SessionArchive> archive =
      std::make_shared<ai::SessionArchive>(folder.path() / "ai-archive", ai::SessionArchive::Limits{});
  std::shared_ptr<std::vector<std::string>> notes = std::make_shared<std::vector<std::string>>();
};

TEST_F(AIToolsOwnerTest, InstallsAConfirmedProfileAndAnswersWhyOthersWereNot) {
  writeText(folder.path() / "named.json", profileText("sh", R"(,"displayName":"Shell Tool")"));
  writeText(folder.path() / "unnamed.json", profileText("dash"));
  writeText(folder.path() / "broken.json", R"({"formatVersion":2,"tool":"","detect":{"command":"t"}})");

  auto agrees = std::make_shared<ScriptedConfirmation>(true);
  auto owner = ownerWith(agrees);
  EXPECT_EQ(io.await(owner->installProfile(folder.path() / "named.json")),
            "The profile \u201CShell Tool\u201D is installed");
  ASSERT_EQ(agrees->asked.size(), 1U);
  EXPECT_EQ(agrees->asked[0].first, "Shell Tool");
  EXPECT_EQ(agrees->asked[0].second, "/bin/sh");
  EXPECT_EQ(io.await(owner->installProfile(folder.path() / "unnamed.json")), "The profile \u201Cdash\u201D is installed");
  EXPECT_EQ(*notes, (std::vector<std::string>{"an AI tool profile was installed", "an AI tool profile was installed"}));
  EXPECT_EQ(owner->state().profiles.profiles.size(), 2U) << "an install refreshes the lists";
  EXPECT_EQ(adapters->adapter(domain::AIToolID("sh"), false)->tool().displayName, "Shell Tool");

  const auto refused = io.await(owner->installProfile(folder.path() / "broken.json"));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(std::count(refused->begin(), refused->end(), '\n'), 1) << "one line per issue: " << *refused;
  EXPECT_EQ(agrees->asked.size(), 2U) << "an invalid file is never put to the owner";

  notes->clear();
  auto declines = ownerWith(std::make_shared<ScriptedConfirmation>(false));
  EXPECT_EQ(io.await(declines->installProfile(folder.path() / "named.json")), std::nullopt);
  auto noFrontEnd = ownerWith(nullptr);
  EXPECT_EQ(io.await(noFrontEnd->installProfile(folder.path() / "named.json")), std::nullopt);
  EXPECT_TRUE(notes->empty());

  io.await(owner->removeProfile("sh"));
  io.await(owner->removeProfile("sh"));
  EXPECT_EQ(*notes, (std::vector<std::string>{"an AI tool profile was removed", "an AI tool profile was removed"}));
  ASSERT_EQ(owner->state().profiles.profiles.size(), 1U);
  EXPECT_EQ(owner->state().profiles.profiles[0].tool, "dash");
}

TEST_F(AIToolsOwnerTest, AddsToolsByHandTrimmedAndReplacingTheSameID) {
  auto owner = ownerWith(nullptr);
  io.await(owner->addCustomTool("  \t ", "", ""));
  EXPECT_TRUE(customTools->all().empty());
  io.await(owner->addCustomTool("  mytool\t", "", ""));
  io.await(owner->addCustomTool("other", " Other Tool ", "/bin/sh"));
  io.await(owner->addCustomTool("mytool", "My Tool", "/bin/true"));
  const auto tools = owner->state().customTools;
  ASSERT_EQ(tools.size(), 2U);
  EXPECT_EQ(tools[0], (ai::KnownTool{"other", " Other Tool ", "/bin/sh", ai::TaskDeliveryCase::positional{}}));
  EXPECT_EQ(tools[1], (ai::KnownTool{"mytool", "My Tool", "/bin/true", ai::TaskDeliveryCase::positional{}}));
  EXPECT_EQ(adapters->adapter(domain::AIToolID("mytool"), false)->tool().displayName, "My Tool");
  EXPECT_EQ(AIToolsOwner::customTool(" a b ", "", ""), (ai::KnownTool{"a b", "a b", "a b", ai::TaskDeliveryCase::positional{}}));
  EXPECT_TRUE(notes->empty());
}

TEST_F(AIToolsOwnerTest, BuiltInProfilesComeBeforeTheOwnersForTheSameTool) {
  writeText(builtIn / "sh.json", profileText("sh", R"(,"displayName":"Built in")"));
  writeText(builtIn / "bad.json", "{not json");
  const auto owners = ai::ProfileLibrary::decodeProfileText(profileText("sh", R"(,"displayName":"The owner's")"));
  const auto list = AIToolsOwner::adapterList(builtIn, {}, {std::get<0>(owners).profile});
  std::vector<std::string> names;
  for (const auto& adapter : list) {
    if (adapter->tool().id == domain::AIToolID("sh")) names.push_back(adapter->tool().displayName);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Built in", "The owner's"}));
}

TEST_F(AIToolsOwnerTest, ClearsTheArchiveWithANote) {
  ai::ArchivedSession session;
  session.id = qv::Uuid::random();
  ASSERT_TRUE(archive->store(session));
  auto owner = ownerWith(nullptr);
  io.await(owner->clearArchive());
  EXPECT_EQ(archive->count(), 0);
  EXPECT_EQ(*notes, (std::vector<std::string>{"the archive of AI session transcripts was cleared"}));
}

TEST(AIToolsComposition, AToolAddedByHandIsDrivenAfterARestart) {
  test::TemporaryFolder home;
  const std::map<std::string, std::string> environment{{"XDG_DATA_HOME", home.path().string()},
                                                       {"HOME", home.path().string()}};
  qv::testing::BackgroundContext io;
  {
    auto composition = composeForTest(io.executor(), environment);
    auto owner = std::make_shared<AIToolsOwner>(composition.aiToolParts(), nullptr);
    io.await(owner->addCustomTool("handmade", "Handmade", "/bin/sh"));
  }
  auto restarted = composeForTest(io.executor(), environment);
  EXPECT_EQ(restarted.aiAdapters->adapter(domain::AIToolID("handmade"), false)->tool().displayName, "Handmade");
  ASSERT_TRUE(restarted.aiProfileConfirmation);
  EXPECT_FALSE(io.await(restarted.aiProfileConfirmation->confirmInstall("x", "y")))
      << "no front end yet: refused";
}

TEST(AICommandWords, SplitOnSpacesWithQuotedWordsWhole) {
  EXPECT_EQ(AICommands::words("a  \"My Tool\" /bin/x"), (std::vector<std::string>{"a", "My Tool", "/bin/x"}));
  EXPECT_EQ(AICommands::words("a \"\""), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(AICommands::words("a \"open"), std::nullopt);
}

struct HeadlessProfileQuestion : ::testing::Test {
  asio::io_context context;
  std::ostringstream out;
  std::shared_ptr<HeadlessFront> front = std::make_shared<HeadlessFront>(nullptr, out, [] {});
  OwnerQuestions questions = front->ownerQuestions();
};

TEST_F(HeadlessProfileQuestion, IsAnsweredInstallOrDenyAtATerminalAndRefusedElsewhere) {
  for (const auto& [line, installed] : {std::pair{"install", true}, std::pair{"deny", false}}) {
    auto asked = start(context, questions.profiles->confirmInstall("Shell Tool", "/bin/sh --x"));
    drain(context);
    front->command("allow");
    front->command("take");
    drain(context);
    EXPECT_FALSE(asked->done()) << "another question's answer does not answer it";
    front->command(line);
    drain(context);
    ASSERT_TRUE(asked->done());
    EXPECT_EQ(asked->value(), installed);
  }
  EXPECT_NE(out.str().find(profileAlertText("Shell Tool", "/bin/sh --x").informative), std::string::npos);
  EXPECT_NE(out.str().find("Type install or deny."), std::string::npos);

  front->setInputIsTerminal(false);
  auto piped = start(context, questions.profiles->confirmInstall("Shell Tool", "/bin/sh"));
  drain(context);
  ASSERT_TRUE(piped->done());
  EXPECT_FALSE(piped->value());
  EXPECT_NE(out.str().find("Not installed: standard input is not a terminal"), std::string::npos);

  front->setInputIsTerminal(true);
  auto unanswered = start(context, questions.profiles->confirmInstall("Shell Tool", "/bin/sh"));
  drain(context);
  front->inputEnded();
  drain(context);
  ASSERT_TRUE(unanswered->done());
  EXPECT_FALSE(unanswered->value());
}

TEST(ProfileAlertText, NamesWhatTheProfileCanRunOnThisComputer) {
  EXPECT_EQ(profileAlertText("Tool\u202E", "A=1 tool --go"),
            (OwnerAlertText{"Install the profile \u201CTool\\u{202E}\u201D?",
                            "The profile describes how to start the tool and how to read its questions. It will "
                            "be able to run this on this computer:\n\nA=1 tool --go"}));
}

}  // namespace
}  // namespace qv::app
