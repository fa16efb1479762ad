// Conversions of the AI payloads from and to the AI domain model: notices, session states and sessions,
// approvals, transcript entries and their nested payloads.
#include <gtest/gtest.h>

#include "ContractTestSupport.h"
#include "contracts/AISessionContracts.h"
#include "contracts/AITranscriptContracts.h"

namespace qv::contracts {
namespace {

using namespace std::chrono_literals;
using testing::fromJson;
using testing::jsonText;
using State = AISessionStateDTO;
namespace said = domain::ProductNoticeCase;

const auto at = qv::timestampFromMicroseconds(1'700'000'000'000'000);

TEST(ProductNoticeDTO, TextsAndReadingBack) {
  const std::vector<std::tuple<domain::ProductNotice, std::string, std::optional<std::string>>> cases = {
      {said::resumedSession{"Fix"}, "Continuing the session \u201CFix\u201D", "Fix"},
      {said::resumedSession{""}, "Continuing the session \u201C\u201D", ""},
      {said::nothingToResume{},
       "There is nothing to continue: the tool did not keep the conversation. Started anew",
       {}},
      {said::previousThreadLost{},
       "The tool did not find the previous conversation \u2014 it starts anew, without the earlier context",
       {}},
      {said::toolIsIdle{}, "The tool has finished and is waiting for the next task", {}},
      {said::toolAwaitsAnswer{}, "The tool is waiting for an answer", {}},
      {said::stoppedByUser{}, "stopped by the user", {}},
      {said::questionCancelled{}, "The question was cancelled \u2014 the tool got no answer", {}},
      {said::exitCode{0}, "exit code 0", "0"},
      {said::exitCode{-1}, "exit code -1", "-1"},
      {said::continuedFromTerminal{"t"}, "Continued from a terminal on this computer \u2014 \u201Ct\u201D",
       "t"},
      {said::newConversation{}, "The tool started a new conversation", {}},
  };
  for (const auto& [domainNotice, text, value] : cases) {
    const auto dto = toDTO(domainNotice);
    SCOPED_TRACE(dto.kind);
    EXPECT_EQ(dto.value, value);
    EXPECT_EQ(dto.text(), text);
    EXPECT_EQ(dto.notice(), domainNotice);
  }
  EXPECT_EQ((ProductNoticeDTO{"resumedSession", std::nullopt}.notice()),
            domain::ProductNotice{said::resumedSession{""}});
  EXPECT_EQ((ProductNoticeDTO{"toolIsIdle", "ignored"}.text()),
            "The tool has finished and is waiting for the next task");
  EXPECT_EQ((ProductNoticeDTO{"ToolIsIdle", std::nullopt}.text()), "");
  EXPECT_EQ((ProductNoticeDTO{"ToolIsIdle", std::nullopt}.notice()), std::nullopt);

  const std::vector<std::pair<std::optional<std::string>, std::optional<std::int64_t>>> codes = {
      {"+7", 7},
      {"-12", -12},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {" 1", std::nullopt},
      {"1.0", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt}};
  for (const auto& [value, code] : codes) {
    SCOPED_TRACE(value.value_or("(absent)"));
    const ProductNoticeDTO dto{"exitCode", value};
    EXPECT_EQ(dto.notice(),
              code ? std::optional<domain::ProductNotice>(said::exitCode{*code}) : std::nullopt);
    EXPECT_EQ(dto.text(), "exit code " + value.value_or(""));
  }
}

TEST(AISessionStateDTO, FromDomainStates) {
  using namespace domain::AISessionStateCase;
  using Pause = domain::AISessionPause;
  const domain::ApprovalRequest request{
      domain::ApprovalID{},      domain::ProposedActionCase::runCommand{"ls"}, "List?",
      domain::ApprovalRisk::low, domain::DetectionConfidence::exact,           std::nullopt};
  EXPECT_EQ(jsonText(toDTO(finished{})), R"({"kind":"finished"})");
  EXPECT_EQ(jsonText(toDTO(failed{domain::SessionWordingCase::tool{"boom"}})),
            R"({"kind":"failed","summary":"boom"})");
  const auto awaiting = toDTO(awaitingInput{domain::SessionWordingCase::product{said::toolAwaitsAnswer{}}});
  EXPECT_EQ(awaiting.prompt, "The tool is waiting for an answer");
  EXPECT_EQ(awaiting.notice, (ProductNoticeDTO{"toolAwaitsAnswer", std::nullopt}));
  EXPECT_EQ(awaiting.wording(),
            domain::SessionWording{domain::SessionWordingCase::product{said::toolAwaitsAnswer{}}});
  EXPECT_TRUE(awaiting.awaitsAnswer());
  const auto stopped = toDTO(finished{domain::SessionWordingCase::product{said::stoppedByUser{}}});
  EXPECT_EQ(stopped.summary, "stopped by the user");
  EXPECT_EQ(toDTO(awaitingApproval{request}).approval, toDTO(request));
  EXPECT_EQ(toDTO(working{}, Pause::question).pause, std::nullopt);
  EXPECT_EQ(toDTO(awaitingInput{domain::SessionWordingCase::tool{"?"}}, Pause::turnEnded).pause,
            State::Pause::turnEnded);
  EXPECT_EQ(toDTO(awaitingInput{domain::SessionWordingCase::tool{"?"}}).pause, std::nullopt);
}

TEST(AISessionStateDTO, QueriesAndWording) {
  using Kind = State::Kind;
  using Pause = State::Pause;
  const ApprovalRequestDTO approval{
      qv::Uuid::random(),    {ProposedActionDTO::Kind::other, "x"}, "x",
      ApprovalRiskDTO::high, DetectionConfidenceDTO::exact,         std::nullopt};
  // kind, pause, approval present; awaitsNextTask, isReady, awaitsAnswer, awaitsUser, isActive
  const std::vector<std::tuple<Kind, std::optional<Pause>, bool, std::array<bool, 5>>> cases = {
      {Kind::awaitingInput, Pause::ready, false, {true, true, false, true, true}},
      {Kind::awaitingInput, Pause::turnEnded, false, {true, false, false, true, true}},
      {Kind::awaitingInput, Pause::unknown, false, {false, false, true, true, true}},
      {Kind::awaitingInput, std::nullopt, false, {false, false, true, true, true}},
      {Kind::working, Pause::question, false, {false, false, false, false, true}},
      {Kind::awaitingApproval, std::nullopt, false, {false, false, false, false, true}},
      {Kind::awaitingApproval, std::nullopt, true, {false, false, true, true, true}},
      {Kind::finished, std::nullopt, false, {false, false, false, false, false}},
  };
  for (const auto& [kind, pause, hasApproval, expected] : cases) {
    SCOPED_TRACE(std::string(qv::rawValue(kind)));
    State state{kind, {}, hasApproval ? std::optional(approval) : std::nullopt, {}, {}, pause};
    EXPECT_EQ((std::array{state.awaitsNextTask(), state.isReady(), state.awaitsAnswer(), state.awaitsUser(),
                          state.isActive()}),
              expected);
  }
  EXPECT_EQ(State::make(Kind::working, {}, {}, {}, {}, Pause::question).pause, std::nullopt);
  const auto read = fromJson<State>(R"({"kind":"working","pause":"question"})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->pause, Pause::question);

  EXPECT_EQ((State{Kind::finished, {}, {}, {}, ProductNoticeDTO{"toolIsIdle", {}}, {}}.wording()),
            std::nullopt);
  EXPECT_EQ((State{Kind::finished, {}, {}, "exit code x", ProductNoticeDTO{"exitCode", "x"}, {}}.wording()),
            domain::SessionWording{domain::SessionWordingCase::tool{"exit code x"}});
}

TEST(AISessionDTO, FromDomainSessions) {
  const domain::AITool tool{domain::AIToolID{"helper"}, "Helper", domain::AIToolVersion{"1"},
                            domain::AIToolCapabilities::generic};
  const domain::TerminalSessionID terminal;
  const domain::AISession found(
      {domain::AISessionID{}, tool, domain::WorkspaceID{}, "t",
       domain::AISessionStateCase::awaitingInput{domain::SessionWordingCase::tool{"?"}}, at, at + 1s,
       domain::AISessionOriginCase::terminal{terminal}, true, domain::AISessionPause::turnEnded, "~/src"});
  const auto dto = toDTO(found);
  EXPECT_EQ(dto.terminal, terminal.rawValue);
  EXPECT_EQ(dto.resumable, true);
  EXPECT_TRUE(dto.state.awaitsNextTask());
  EXPECT_EQ(dto.tool, toDTO(tool));
  EXPECT_EQ(dto.folder, "~/src");
  const domain::AISession launched(
      {domain::AISessionID{}, tool, domain::WorkspaceID{}, "t", domain::AISessionStateCase::working{}, at, at,
       domain::AISessionOriginCase::launched{}, false, std::nullopt, std::nullopt});
  const auto text = jsonText(toDTO(launched));
  EXPECT_EQ(text.find("\"terminal\""), std::string::npos);
  EXPECT_EQ(text.find("\"resumable\""), std::string::npos);
  EXPECT_EQ(fromJson<AISessionDTO>(text), toDTO(launched));
}

TEST(ApprovalRequestDTO, PermittedDeviceClasses) {
  using enum domain::DeviceClass;
  ApprovalRequestDTO request{qv::Uuid::random(),      {ProposedActionDTO::Kind::other, "x"}, "x",
                             ApprovalRiskDTO::medium, DetectionConfidenceDTO::heuristic,     std::nullopt};
  EXPECT_EQ(request.permittedDeviceClasses(), domain::DeviceClasses{fullClient});
  request.confidence = DetectionConfidenceDTO::exact;
  EXPECT_EQ(request.permittedDeviceClasses(), (domain::DeviceClasses{fullClient, delegated}));
  EXPECT_EQ(fromJson<ApprovalRequestDTO>(
                R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","action":{"kind":"other","value":"x"},)"
                R"("description":"x","risk":"low","confidence":"exact","origin":null})")
                ->origin,
            std::nullopt);
}

TEST(TranscriptEntryDTO, EveryKindFromTheDomain) {
  using namespace domain::TranscriptEntryCase;
  using Kind = TranscriptEntryDTO::Kind;
  const domain::EntryID id;
  const domain::ApprovalRequest request{
      domain::ApprovalID{},       domain::ProposedActionCase::other{"x"}, "x",
      domain::ApprovalRisk::high, domain::DetectionConfidence::exact,     std::nullopt};
  const domain::ToolBackgroundTask task(domain::ToolBackgroundTask::Kind::command, "make", std::nullopt,
                                        domain::ToolBackgroundTask::State::running, {}, std::nullopt);
  auto change = domain::FileChange::created("a.c", "x\n");
  change.truncated = true;
  struct Case {
    domain::TranscriptEntry entry;
    Kind kind;
    std::optional<std::string> text;
    std::optional<bool> truncated;
    std::optional<ApprovalDecisionDTO> decision;
    bool awaits;
  };
  const std::vector<Case> cases = {
      {userMessage{id, "hi", true, at}, Kind::userMessage, "hi", true, {}, false},
      {assistantMessage{id, "yo", false, at}, Kind::assistantMessage, "yo", false, {}, false},
      {toolCall{id, "Bash", "ls", at}, Kind::toolCall, "ls", {}, {}, false},
      {toolOutput{id, "out", false, at}, Kind::toolOutput, "out", false, {}, false},
      {approval{id, request, std::nullopt, at}, Kind::approval, {}, {}, {}, true},
      {approval{id, request, domain::ApprovalDecision::reject, at},
       Kind::approval,
       {},
       {},
       ApprovalDecisionDTO::reject,
       false},
      {notice{id, said::toolIsIdle{}, at},
       Kind::notice,
       "The tool has finished and is waiting for the next task",
       {},
       {},
       false},
      {fileChange{id, change, at}, Kind::fileChange, {}, true, {}, false},
      {question{id, domain::ToolQuestionForm{}, false, at}, Kind::question, "", {}, {}, true},
      {question{id, domain::ToolQuestionForm{}, true, at},
       Kind::question,
       "",
       {},
       ApprovalDecisionDTO::approve,
       false},
      {backgroundTask{id, task, at}, Kind::backgroundTask, "make", {}, {}, false},
  };
  for (const auto& item : cases) {
    const auto dto = toDTO(item.entry);
    SCOPED_TRACE(jsonText(dto));
    EXPECT_EQ(dto.id, id.rawValue);
    EXPECT_EQ(dto.at, at);
    EXPECT_EQ(dto.kind, item.kind);
    EXPECT_EQ(dto.text, item.text);
    EXPECT_EQ(dto.truncated, item.truncated);
    EXPECT_EQ(dto.decision, item.decision);
    EXPECT_EQ(dto.awaitsAnswer(), item.awaits);
    EXPECT_EQ(dto.awaitsAnswer(), domain::awaitsAnswer(item.entry));
    EXPECT_EQ(dto.images, std::nullopt);
    EXPECT_EQ(fromJson<TranscriptEntryDTO>(jsonText(dto)), dto);
  }
  EXPECT_EQ(toDTO(domain::TranscriptEntry{toolCall{id, "Bash", "ls", at}}).name, "Bash");
  EXPECT_EQ(toDTO(domain::TranscriptEntry{fileChange{id, change, at}}).change->truncated, true);

  auto shown =
      toDTO(domain::TranscriptEntry{userMessage{id, "hi", false, at}}).withImages({{0, {}, {}, "a.png"}});
  EXPECT_EQ(shown.images->size(), 1u);
  EXPECT_EQ(shown.withImages({}).images, std::nullopt);
  TranscriptEntryDTO undecided;
  undecided.kind = Kind::approval;
  EXPECT_FALSE(undecided.awaitsAnswer());
  EXPECT_EQ(fromJson<TranscriptEntryDTO>(testing::golden("ai", "TranscriptEntryDTO.emptyImages"))->images,
            std::vector<TranscriptImageDTO>{});
}

TEST(TranscriptPayloads, FileChangeLines) {
  using Kind = domain::FileChange::Line::Kind;
  const std::vector<std::pair<std::string, domain::FileChange::Line>> lines = {
      {"-word", {Kind::removed, "word"}}, {"+", {Kind::added, ""}},
      {" ", {Kind::context, ""}},         {"", {Kind::context, ""}},
      {"--x", {Kind::removed, "-x"}},     {"\tx", {Kind::context, "\tx"}},
      {"x", {Kind::context, "x"}},        {"+\u0301e", {Kind::context, "+\u0301e"}},
  };
  for (const auto& [text, line] : lines) {
    SCOPED_TRACE(text);
    const FileChangeDTO dto{"a", "edited", {{5, 9, 5, 1, {text}}}, false};
    EXPECT_EQ(dto.fileChange().hunks[0].lines[0], line);
  }
  const domain::FileChange change{"a",
                                  domain::FileChange::Operation::edited,
                                  {{5, 9, 5, 1, {{Kind::context, ""}, {Kind::added, "\u0301e"}}}},
                                  false};
  const auto dto = toDTO(change);
  EXPECT_EQ(dto.hunks[0].lines, (std::vector<std::string>{" ", "+\u0301e"}));
  EXPECT_EQ(dto.fileChange().hunks[0].lines[1], (domain::FileChange::Line{Kind::context, "+\u0301e"}));
  for (const char* operation : {"Created", "", "removed", "edited"})
    EXPECT_EQ((FileChangeDTO{"a", operation, {}, false}.fileChange().operation),
              domain::FileChange::Operation::edited);
  EXPECT_EQ((FileChangeDTO{"a", "created", {}, false}.fileChange().operation),
            domain::FileChange::Operation::created);
}

TEST(TranscriptPayloads, TasksAndFormsWithTheirFallbacks) {
  using Task = domain::ToolBackgroundTask;
  BackgroundTaskDTO dto{"Command", "t", std::nullopt, "done", {}, std::nullopt};
  for (int index = 1; index <= 20; ++index)
    dto.steps.push_back(
        {std::to_string(index), index == 1 ? std::optional<std::string>("weird") : std::nullopt, at});
  dto.steps[19].outcome = "rejected";
  const auto task = dto.toolBackgroundTask();
  EXPECT_EQ(task.kind(), Task::Kind::agent);
  EXPECT_EQ(task.state(), Task::State::running);
  EXPECT_EQ(task.steps().size(), 12u);
  EXPECT_EQ(task.steps().front().text, "9");
  EXPECT_EQ(task.steps().back().outcome, Task::Step::Outcome::rejected);
  EXPECT_EQ((BackgroundTaskDTO{"command", "t", {}, "stopped", {}, {}}.toolBackgroundTask().kind()),
            Task::Kind::command);
  const auto written = toDTO(Task(Task::Kind::command, "make", std::nullopt, Task::State::failed,
                                  {{"s", std::nullopt, at}}, std::nullopt));
  EXPECT_EQ(
      jsonText(written),
      R"({"kind":"command","title":"make","state":"failed","steps":[{"text":"s","at":1700000000000}]})");

  const domain::ToolQuestionForm form{
      {{"Which?", "h", {{"A", "a", std::nullopt}, {"B", "b", ""}, {"C", "c", "see"}}, true}}};
  const auto formDTO = toDTO(form);
  EXPECT_EQ(formDTO.questions[0].options[0].preview, "");
  EXPECT_EQ(formDTO.questions[0].options[1].preview, "");
  const auto back = formDTO.toolQuestionForm();
  EXPECT_EQ(back.questions[0].options[1].preview, std::nullopt);
  EXPECT_EQ(back.questions[0].options[2].preview, "see");
  EXPECT_TRUE(back.questions[0].allowsMultiple);
}

TEST(TranscriptPayloads, ImageNames) {
  EXPECT_EQ(transcriptImageName(0, "/Users/me/shots/a.png", "image/jpeg"), "a.png");
  EXPECT_EQ(transcriptImageName(2, std::nullopt, "image/jpeg"), "image-3.jpg");
  EXPECT_EQ(transcriptImageName(0, std::nullopt, "image/heic"), "image-1.heic");
  EXPECT_EQ(transcriptImageName(0, std::nullopt, std::nullopt), "image-1.png");
  EXPECT_EQ(transcriptImageName(0, std::nullopt, "image/tiff"), "image-1.png");
  EXPECT_EQ(TranscriptImageRequest::maxBytesLimit, 655360);
}

}  // namespace
}  // namespace qv::contracts
