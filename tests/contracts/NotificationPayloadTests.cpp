// The notification payload: building it from events, approvals and builds, and its text limits.
#include <gtest/gtest.h>

#include <string>

#include "ContractTestSupport.h"
#include "contracts/NotificationPayload.h"
#include "core/Text.h"

namespace qv::contracts {
namespace {

using testing::fromJson;
using testing::jsonText;
using Summary = NotificationPayload::ApprovalSummary;
using Action = Summary::ActionKind;
namespace kind = domain::EventKindCase;

const qv::Uuid eventUuid = testing::uuid("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const qv::Uuid otherUuid = testing::uuid("00112233-4455-6677-8899-AABBCCDDEEFF");

std::string repeated(std::string_view character, std::size_t count) {
  std::string text;
  for (std::size_t index = 0; index < count; ++index) text += character;
  return text;
}

// One character as a user sees it, in several byte shapes: ASCII, a wide CJK character, "e" with a
// combining acute accent (two code points) and a family emoji joined by zero-width joiners.
constexpr std::string_view characters[] = {"a", "\xE5\xAD\x97", "e\xCC\x81",
                                           "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"};
constexpr std::string_view ellipsis = "\u2026";

TEST(ApprovalSummaryShortening, CountsCharactersAsUsersSeeThem) {
  for (const auto character : characters) {
    SCOPED_TRACE(std::string(character));
    const auto exact = repeated(character, 120);
    EXPECT_EQ(Summary::shortened(exact, 120, Action::runCommand), exact);
    EXPECT_EQ(Summary::shortened(exact, 120, Action::writeFile), exact);

    const auto longer = repeated(character, 121);
    const auto command = Summary::shortened(longer, 120, Action::runCommand);
    EXPECT_EQ(command, repeated(character, 119) + std::string(ellipsis));
    EXPECT_EQ(qv::text::graphemeCount(command), 120u);
    const auto path = Summary::shortened(longer, 120, Action::deleteFile);
    EXPECT_EQ(path, std::string(ellipsis) + repeated(character, 119));
    EXPECT_EQ(Summary::shortened(longer, 120, Action::other), command);
  }
}

TEST(ApprovalSummaryShortening, PathsKeepTheirEndCommandsTheirStart) {
  std::string path;
  for (int index = 0; path.size() < 300; ++index) path += "dir" + std::to_string(index) + "/";
  path.resize(300);
  EXPECT_EQ(Summary::shortened(path, 120, Action::writeFile), std::string(ellipsis) + path.substr(181));
  EXPECT_EQ(Summary::shortened(path, 120, Action::runCommand), path.substr(0, 119) + std::string(ellipsis));
  EXPECT_EQ(Summary::shortened("abc", 1, Action::runCommand), std::string(ellipsis));
  EXPECT_EQ(Summary::shortened("abc", 0, Action::runCommand), "");
  EXPECT_EQ(Summary::shortened("abc", -4, Action::writeFile), "");
}

TEST(ApprovalSummary, FromARequest) {
  const domain::WorkspaceID workspace{otherUuid};
  const domain::ApprovalRequest request{domain::ApprovalID{otherUuid},
                                        domain::ProposedActionCase::writeFile{{workspace, {"src", "app", "main.c"}}},
                                        "Write main.c",
                                        domain::ApprovalRisk::medium,
                                        domain::DetectionConfidence::heuristic,
                                        "subagent"};
  const auto summary = Summary::from(request);
  EXPECT_EQ(summary, (Summary{otherUuid, Action::writeFile, "src/app/main.c", Summary::Risk::medium, false,
                              std::nullopt, std::nullopt}));
  auto exact = request;
  exact.confidence = domain::DetectionConfidence::exact;
  exact.action = domain::ProposedActionCase::runCommand{repeated("x", 300)};
  const auto command = Summary::from(exact);
  EXPECT_TRUE(command.isExact);
  EXPECT_EQ(command.subject, repeated("x", 119) + std::string(ellipsis));
  EXPECT_FALSE(command.fullSubject);
  EXPECT_FALSE(command.explanation);
  EXPECT_EQ(command.completeSubject(), command.subject);
}

TEST(ApprovalSummary, FullSubjectAndExplanationRules) {
  const auto make = [](std::string_view subject, std::optional<std::string_view> full,
                       std::optional<std::string_view> explanation) {
    return Summary::make(otherUuid, Action::runCommand, subject, Summary::Risk::low, true, full, explanation);
  };
  EXPECT_FALSE(make("ls", "ls", std::nullopt).fullSubject);
  const auto longFull = repeated("y", 2500);
  const auto withFull = make("ls", longFull, std::nullopt);
  EXPECT_EQ(withFull.fullSubject, repeated("y", 1999) + std::string(ellipsis));
  EXPECT_EQ(withFull.completeSubject(), *withFull.fullSubject);
  // A long subject shortened to itself: the full subject says more and stays.
  const auto longSubject = repeated("z", 200);
  EXPECT_EQ(make(longSubject, longSubject, std::nullopt).fullSubject, longSubject);

  EXPECT_FALSE(make("ls", std::nullopt, " \n\t ").explanation);
  EXPECT_FALSE(make("ls", std::nullopt, "  ls\n").explanation);
  EXPECT_FALSE(make("ls", "ls -la", "ls -la").explanation);
  EXPECT_EQ(make("ls", std::nullopt, "  lists files \n").explanation, "lists files");
  EXPECT_EQ(make("ls", std::nullopt, repeated("w", 700)).explanation, repeated("w", 600));
}

domain::DomainEvent event(domain::EventKind kind, domain::EventSubject subject = domain::EventSubjectCase::none{},
                          std::optional<std::string> subjectName = std::nullopt) {
  return {domain::EventID{eventUuid}, std::move(kind), testing::sampleTime(), std::move(subject), std::move(subjectName)};
}

TEST(NotificationPayload, FromEachKindOfEvent) {
  const auto finished =
      NotificationPayload::fromEvent(event(kind::commandFinished{0, domain::CommandMarkID{"0a1b2c3d"}},
                                           domain::EventSubjectCase::terminalSession{domain::TerminalSessionID{otherUuid}},
                                           "zsh"),
                                     std::nullopt, std::nullopt);
  EXPECT_EQ(jsonText(finished), testing::golden("notifications", "NotificationPayload.commandFinished"));

  const auto signalled = NotificationPayload::fromEvent(
      event(kind::managedProcessCrashed{{std::nullopt, 9, testing::sampleTime()}}), std::nullopt, std::nullopt);
  EXPECT_FALSE(signalled.exitCode);
  EXPECT_EQ(NotificationPayload::fromEvent(event(kind::managedProcessCrashed{{3, std::nullopt, testing::sampleTime()}}),
                                           std::nullopt, std::nullopt)
                .exitCode,
            3);

  const domain::CIRunAddress address{domain::CIAccountID{otherUuid}, domain::CIPipelineID{"ci.yml"}, std::nullopt,
                                     domain::CIRunID{"42"}, std::nullopt};
  const auto build = NotificationPayload::fromEvent(
      event(kind::buildFinished{domain::CIStatus::failed, "failure", address},
            domain::EventSubjectCase::pipeline{otherUuid, "ci.yml"}),
      std::nullopt, std::nullopt);
  EXPECT_EQ(jsonText(build), testing::golden("notifications", "NotificationPayload.build"));
  EXPECT_EQ(build.runAddress(), address);

  const auto noAddress = NotificationPayload::fromEvent(
      event(kind::buildFinished{domain::CIStatus::succeeded, repeated("s", 130), std::nullopt}), std::nullopt,
      std::nullopt);
  EXPECT_EQ(noAddress.build, (NotificationPayload::BuildSummary{"succeeded", repeated("s", 120), {}, {}, {}}));
  EXPECT_FALSE(noAddress.runAddress());

  for (const auto& plain : {domain::EventKind{kind::transferCompleted{}}, domain::EventKind{kind::newDevicePaired{}},
                            domain::EventKind{kind::approvalResolved{domain::ApprovalID{otherUuid}}}}) {
    const auto payload = NotificationPayload::fromEvent(event(plain), std::nullopt, std::nullopt);
    EXPECT_EQ(qv::rawValue(payload.kind), qv::rawValue(domain::discriminator(plain)));
    EXPECT_FALSE(payload.exitCode || payload.mark || payload.build || payload.subjectKey);
    EXPECT_EQ(jsonText(payload).find("null"), std::string::npos);
  }
}

TEST(NotificationPayload, KindsMapByName) {
  const domain::EventKind kinds[] = {kind::commandFinished{},     kind::managedProcessCrashed{},
                                     kind::aiSessionAwaitingInput{}, kind::aiSessionFinished{},
                                     kind::transferCompleted{},   kind::newDevicePaired{},
                                     kind::approvalResolved{},    kind::terminalAwaitingAnswer{},
                                     kind::buildFinished{}};
  constexpr std::string_view names[] = {"commandFinished",   "managedProcessCrashed", "aiSessionAwaitingInput",
                                        "aiSessionFinished", "transferCompleted",     "newDevicePaired",
                                        "approvalResolved",  "terminalAwaitingAnswer", "buildFinished"};
  for (std::size_t index = 0; index < std::size(kinds); ++index)
    EXPECT_EQ(qv::rawValue(NotificationPayload::fromEvent(event(kinds[index]), std::nullopt, std::nullopt).kind),
              names[index]);
}

TEST(NotificationPayload, ShortensNamesAndCompactsQuestions) {
  WatchQuestion question;
  question.question = "Pick one";
  WatchQuestion::Choice choice;
  for (int index = 0; index < 10; ++index) choice.options.push_back({std::to_string(index), "Option"});
  question.form = choice;
  question.context = {"line"};
  const auto subjectName = repeated("\xE5\xAD\x97", 130);
  const auto payload = NotificationPayload::fromEvent(event(kind::aiSessionAwaitingInput{}, domain::EventSubjectCase::none{},
                                                            subjectName),
                                                      std::nullopt, question);
  EXPECT_EQ(payload.subjectName, repeated("\xE5\xAD\x97", 120));
  ASSERT_TRUE(payload.question);
  EXPECT_EQ(std::get<WatchQuestion::Choice>(payload.question->form).options.size(), 6u);
  EXPECT_TRUE(payload.question->context.empty());

  const auto made = NotificationPayload::make(eventUuid, domain::EventKindDiscriminator::aiSessionFinished,
                                              testing::sampleTime(), std::nullopt, subjectName, std::nullopt,
                                              std::nullopt, std::nullopt, question, std::nullopt);
  EXPECT_EQ(made.subjectName, payload.subjectName);
  EXPECT_EQ(made.question, payload.question);
}

TEST(NotificationPayload, DecodingKeepsWhatTheJsonHolds) {
  const auto read = fromJson<NotificationPayload>(testing::golden("notifications", "NotificationPayload.approval"));
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->approval);
  EXPECT_EQ(read->approval->subject, "src/app/main.c");
  EXPECT_FALSE(read->runAddress());
  const auto unknown = fromJson<NotificationPayload>(testing::lenientGolden("notifications", "NotificationPayload.unknownKind"));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->kind, domain::EventKindDiscriminator::unknown);
}

}  // namespace
}  // namespace qv::contracts
