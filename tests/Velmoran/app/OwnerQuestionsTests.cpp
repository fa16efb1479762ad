// The owner's questions about managed processes: their words, and the headless front end's answers read
// from standard input's lines.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <sstream>

#include "Velmoran/app/HeadlessFront.h"
#include "Velmoran/app/OwnerQuestionTexts.h"
#include "processes/ManagedDefinitionReview.h"
#include "processes/OrphanRecovery.h"
#include "support/Harness.h"

namespace qv::app {
namespace {

using concurrency::testing::drain;
using concurrency::testing::start;
using processes::ManagedDefinitionReview;

ManagedDefinitionReview review(std::string name, std::vector<std::string> environment = {},
                               std::optional<ManagedDefinitionReview::Previous> previous = std::nullopt) {
  return ManagedDefinitionReview{std::move(name), "python3 -m http.server 0", "/home/owner/site",
                                 std::move(environment), std::move(previous)};
}

processes::OrphanedProcess orphan(std::string name, std::int32_t pid) {
  return processes::OrphanedProcess{
      domain::ManagedProcessID(), std::move(name), domain::ProcessID(pid), {}, "server"};
}

TEST(OwnerQuestionTexts, DefinitionAlertsListOnlyWhatIsThere) {
  const std::string registers =
      "A device asks to register a managed service. The agent will be able to run this command every time it "
      "starts:";
  const std::string changes =
      "A device asks to change a managed service. The agent will be able to run this command every time it "
      "starts:";
  struct Case {
    ManagedDefinitionReview review;
    OwnerAlertText shown;
  };
  const std::vector<Case> cases{
      {review("site"),
       {"Allow \u201Csite\u201D to run?",
        registers + "\n\npython3 -m http.server 0\n\nIn the folder:\n\n/home/owner/site"}},
      {review("site", {"A", "B", "C"}),
       {"Allow \u201Csite\u201D to run?",
        registers + "\n\npython3 -m http.server 0\n\nIn the folder:\n\n/home/owner/site\n\n"
                    "Adds environment variables: A, B, C"}},
      // A previous definition without a folder of its own shows no second folder line.
      {review("site", {}, ManagedDefinitionReview::Previous{"python3 old.py", std::nullopt}),
       {"Allow the changed \u201Csite\u201D to run?",
        changes + "\n\npython3 -m http.server 0\n\nIn the folder:\n\n/home/owner/site\n\nBefore the "
                  "change:\n\npython3 old.py"}},
      {review("site", {}, ManagedDefinitionReview::Previous{"python3 old.py", "/srv/old"}),
       {"Allow the changed \u201Csite\u201D to run?",
        changes +
            "\n\npython3 -m http.server 0\n\nIn the folder:\n\n/home/owner/site\n\nBefore the change:\n\n"
            "python3 old.py\n\nIn the folder:\n\n/srv/old"}},
  };
  for (const auto& test : cases) EXPECT_EQ(definitionAlertText(test.review), test.shown) << test.review.name;
}

TEST(OwnerQuestionTexts, DeviceChosenTextCannotPassForSomethingElse) {
  auto tricky = review("a\u202Egnp.exe\nb");
  tricky.commandLine = "rm\u2028x";
  tricky.directory = "/tmp/\x1b[2Jhome";
  tricky.environmentNames = {"X\u200DY"};
  const auto shown = definitionAlertText(tricky);
  EXPECT_EQ(shown.title, "Allow \u201Ca\\u{202E}gnp.exe\\u{000A}b\u201D to run?");
  EXPECT_NE(shown.informative.find("rm\\u{2028}x"), std::string::npos);
  EXPECT_NE(shown.informative.find("/tmp/\\u{001B}[2Jhome"), std::string::npos);
  EXPECT_NE(shown.informative.find("X\\u{200D}Y"), std::string::npos);
  EXPECT_EQ(
      orphanAlertText("web\u202E", domain::ProcessID(4242)),
      (OwnerAlertText{"\u201Cweb\\u{202E}\u201D outlived the previous run",
                      "Process 4242 was started by a previous run of the agent and is still running. It will "
                      "have neither logs nor automatic restart: their output went away with the previous "
                      "agent."}));
}

struct HeadlessQuestions : ::testing::Test {
  asio::io_context context;
  std::ostringstream out;
  // Answers never reach the model.
  std::shared_ptr<HeadlessFront> front = std::make_shared<HeadlessFront>(nullptr, out, [] {});
  OwnerQuestions questions = front->ownerQuestions();

  auto define(std::string name) {
    return start(context, questions.definitions->confirm(review(std::move(name))));
  }
  auto leftOver(std::string name, std::int32_t pid) {
    return start(context, questions.orphans(orphan(std::move(name), pid)));
  }
  void type(const std::string& line) {
    front->command(line);
    drain(context);
  }
};

TEST_F(HeadlessQuestions, EachQuestionTakesOnlyItsOwnAnswers) {
  struct Case {
    std::vector<std::string> lines;
    std::optional<bool> allowed;
    std::optional<OrphanChoice> choice;
  };
  const std::vector<Case> cases{
      {{"allow"}, true, {}},
      {{"  deny "}, false, {}},
      {{"take", "allow"}, true, {}},
      {{"take"}, {}, OrphanChoice::takeOver},
      {{"leave"}, {}, OrphanChoice::leave},
      {{"allow", "terminate"}, {}, OrphanChoice::terminate},
  };
  for (const auto& test : cases) {
    if (test.allowed) {
      auto asked = define("site");
      drain(context);
      for (const auto& line : test.lines) type(line);
      ASSERT_TRUE(asked->done()) << test.lines.back();
      EXPECT_EQ(asked->value(), *test.allowed);
    } else {
      auto asked = leftOver("site", 77);
      drain(context);
      for (const auto& line : test.lines) type(line);
      ASSERT_TRUE(asked->done()) << test.lines.back();
      EXPECT_EQ(asked->value(), *test.choice);
    }
  }
}

TEST_F(HeadlessQuestions, QuestionsComeOneAtATime) {
  auto first = define("first");
  auto second = leftOver("second", 12);
  drain(context);
  EXPECT_NE(out.str().find("Allow \u201Cfirst\u201D to run?"), std::string::npos);
  EXPECT_NE(out.str().find("Type allow or deny."), std::string::npos);
  EXPECT_EQ(out.str().find("second"), std::string::npos);
  type("take");
  EXPECT_FALSE(first->done());
  EXPECT_FALSE(second->done());
  type("deny");
  EXPECT_TRUE(first->done());
  EXPECT_NE(out.str().find("\u201Csecond\u201D outlived the previous run\nProcess 12 was started"),
            std::string::npos);
  EXPECT_NE(out.str().find("Type take, leave or terminate."), std::string::npos);
  type("terminate");
  ASSERT_TRUE(second->done());
  EXPECT_EQ(second->value(), OrphanChoice::terminate);
}

TEST_F(HeadlessQuestions, AtTheEndOfInputNothingIsAllowedAndNothingTouched) {
  auto definition = define("site");
  auto left = leftOver("site", 5);
  drain(context);
  front->inputEnded();
  drain(context);
  ASSERT_TRUE(definition->done());
  ASSERT_TRUE(left->done());
  EXPECT_FALSE(definition->value());
  EXPECT_EQ(left->value(), OrphanChoice::leave);
  // Later questions are answered at once.
  auto later = define("later");
  auto laterLeft = leftOver("later", 6);
  drain(context);
  ASSERT_TRUE(later->done());
  ASSERT_TRUE(laterLeft->done());
  EXPECT_FALSE(later->value());
  EXPECT_EQ(laterLeft->value(), OrphanChoice::leave);
}

}  // namespace
}  // namespace qv::app
