// Archived sessions: the document's readings and refusals, the archive folder across restarts, pruning,
// damaged files and a writer killed in the middle of its writes.
#include "AIService/SessionArchive.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/logging/Logger.h"
#include "support/TemporaryFolder.h"

namespace qv::ai {
namespace {

using namespace std::chrono_literals;
namespace Entry = domain::TranscriptEntryCase;

const qv::Timestamp T = qv::timestampFromMicroseconds(1'700'000'000'250'000);

ArchivedSession archived(qv::Timestamp finishedAt, std::vector<domain::TranscriptEntry> entries = {}) {
  ArchivedSession session;
  session.id = Uuid::random();
  session.tool = "claude";
  session.toolDisplayName = "Claude Code";
  session.workspace = Uuid::random();
  session.title = "Fix the build";
  session.startedAt = T;
  session.finishedAt = finishedAt;
  session.outcome = ArchivedSession::Outcome::finished;
  for (const auto& entry : entries) session.entries.push_back(ArchivedEntry::from(entry));
  return session;
}

domain::ApprovalRequest request(domain::ProposedAction action, domain::ApprovalRisk risk) {
  return domain::ApprovalRequest{domain::ApprovalID{Uuid::random()}, std::move(action), "Run it", risk,
                                 domain::DetectionConfidence::exact, std::string("agent")};
}

TEST(ArchivedSessionTest, EntriesRoundTripAsTheFormatKeepsThem) {
  const domain::EntryID id{Uuid::random()};
  const auto command = request(domain::ProposedActionCase::runCommand{"make"}, domain::ApprovalRisk::high);
  const auto write = request(domain::ProposedActionCase::writeFile{domain::WorkspacePath::root(domain::WorkspaceID{Uuid::random()})},
                             domain::ApprovalRisk::low);
  using Task = domain::ToolBackgroundTask;
  const Task running(Task::Kind::command, "tests", std::nullopt, Task::State::running,
                     {Task::Step{"make test", std::nullopt, T}}, std::nullopt);
  domain::ToolQuestionForm form;
  form.questions.push_back({"Which?", "Pick", {{"A", "first", std::nullopt}}, false});
  struct Case {
    domain::TranscriptEntry entry;
    domain::TranscriptEntry restored;
  };
  const Case cases[] = {
      {Entry::userMessage{id, "hi", false, T}, Entry::userMessage{id, "hi", false, T}},
      {Entry::toolCall{id, "Bash", "ls", T}, Entry::toolCall{id, "Bash", "ls", T}},
      // The request takes the entry's id; its confidence, origin and a file's path are gone.
      {Entry::approval{id, command, domain::ApprovalDecision::approve, T},
       Entry::approval{id,
                       {domain::ApprovalID{id.rawValue}, command.action, "Run it", domain::ApprovalRisk::high,
                        domain::DetectionConfidence::heuristic, std::nullopt},
                       domain::ApprovalDecision::approve, T}},
      {Entry::approval{id, write, std::nullopt, T},
       Entry::approval{id,
                       {domain::ApprovalID{id.rawValue}, domain::ProposedActionCase::other{"Run it"}, "Run it",
                        domain::ApprovalRisk::low, domain::DetectionConfidence::heuristic, std::nullopt},
                       std::nullopt, T}},
      {Entry::notice{id, domain::ProductNoticeCase::exitCode{2}, T}, Entry::notice{id, domain::ProductNoticeCase::exitCode{2}, T}},
      {Entry::question{id, form, false, T}, Entry::question{id, form, true, T}},
      {Entry::backgroundTask{id, running, T},
       Entry::backgroundTask{id, running.updated(Task::State::stopped, std::nullopt), T}},
  };
  for (const auto& [entry, restored] : cases) {
    auto session = archived(T + 1s, {entry});
    const auto text = session.encoded();
    ASSERT_TRUE(text);
    const auto read = ArchivedSession::decoded(*text);
    ASSERT_TRUE(read) << *text;
    EXPECT_EQ(read->entries.at(0).restored(), restored) << *text;
  }
}

TEST(ArchivedSessionTest, DocumentsKeepTheirDatesAndRefuseWhatDoesNotRead) {
  auto session = archived(T + 1500ms, {Entry::userMessage{domain::EntryID{Uuid::random()}, "hi", false, T}});
  const auto text = *session.encoded();
  // Seconds since 2001-01-01: 1,700,000,000.25 s since 1970 less 978,307,200 s.
  EXPECT_NE(text.find("\"startedAt\":721692800.25"), std::string::npos) << text;
  EXPECT_NE(text.find("\"truncated\":false"), std::string::npos);
  EXPECT_EQ(ArchivedSession::decoded(text), session);
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string changed = text;
    changed.replace(changed.find(from), from.size(), to);
    return changed;
  };
  EXPECT_FALSE(ArchivedSession::decoded(replaced("\"outcome\":\"finished\"", "\"outcome\":\"gone\"")));
  EXPECT_FALSE(ArchivedSession::decoded(replaced("\"kind\":\"userMessage\"", "\"kind\":\"thought\"")));
  EXPECT_FALSE(ArchivedSession::decoded(replaced("\"entries\"", "\"items\"")));
  EXPECT_FALSE(ArchivedSession::decoded(replaced(session.workspace.text(), "not-a-uuid")));
  const auto empty = ArchivedSession::decoded(replaced(text.substr(text.find("\"entries\":")), "\"entries\":[]}"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());
}

TEST(ArchivedSessionTest, TheShownStateReadsOutcomeAndWording) {
  namespace State = domain::AISessionStateCase;
  namespace Wording = domain::SessionWordingCase;
  struct Case {
    std::optional<ArchivedSession::Outcome> outcome;
    std::optional<std::string> summary;
    std::optional<contracts::ProductNoticeDTO> notice;
    domain::AISessionState state;
  };
  const contracts::ProductNoticeDTO stopped{"stoppedByUser", std::nullopt};
  const contracts::ProductNoticeDTO unknown{"somethingNew", std::nullopt};
  const Case cases[] = {
      {ArchivedSession::Outcome::failed, std::nullopt, std::nullopt, State::failed{Wording::tool{""}}},
      {ArchivedSession::Outcome::failed, "boom", unknown, State::failed{Wording::tool{"boom"}}},
      {ArchivedSession::Outcome::stopped, "ignored", stopped, State::stopped{}},
      {std::nullopt, "done", stopped, State::finished{Wording::product{domain::ProductNoticeCase::stoppedByUser{}}}},
      {ArchivedSession::Outcome::finished, std::nullopt, std::nullopt, State::finished{}},
  };
  for (const auto& [outcome, summary, notice, state] : cases) {
    auto session = archived(T);
    session.outcome = outcome;
    session.summary = summary;
    session.summaryNotice = notice;
    EXPECT_EQ(session.state(), state);
  }
}

TEST(ArchivedEntryTest, LenientReadingsOfRiskDecisionAndNotice) {
  ArchivedEntry entry;
  entry.id = Uuid::random();
  entry.kind = ArchivedEntry::Kind::approval;
  entry.at = T;
  for (const auto& [risk, level] : std::vector<std::pair<std::optional<std::string>, domain::ApprovalRisk>>{
           {"low", domain::ApprovalRisk::low}, {"HIGH", domain::ApprovalRisk::medium}, {std::nullopt, domain::ApprovalRisk::medium}}) {
    entry.risk = risk;
    entry.decision = "Approve";
    const auto restored = std::get<Entry::approval>(entry.restored());
    EXPECT_EQ(restored.request.risk, level);
    EXPECT_EQ(restored.decision, domain::ApprovalDecision::reject);
  }
  ArchivedEntry note;
  note.id = Uuid::random();
  note.kind = ArchivedEntry::Kind::notice;
  note.at = T;
  note.notice = contracts::ProductNoticeDTO{"somethingNew", std::nullopt};
  note.text = "Something new";
  EXPECT_TRUE(std::holds_alternative<domain::ProductNoticeCase::nothingToResume>(std::get<Entry::notice>(note.restored()).notice));
}

class SessionArchiveTest : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return temporary.path() / "data" / SessionArchive::folderName; }
  test::TemporaryFolder temporary;
};

TEST_F(SessionArchiveTest, SessionsAreReadBackAfterARestartNewestFirstAndPrivate) {
  {
    SessionArchive fresh(folder(), {});
    EXPECT_TRUE(fresh.all().empty());
    EXPECT_EQ(fresh.count(), 0);
    EXPECT_EQ(fresh.session(Uuid::random()), std::nullopt);
    fresh.removeAll();
    EXPECT_FALSE(std::filesystem::exists(folder()));
  }
  std::vector<ArchivedSession> stored;
  for (int index = 0; index < 3; ++index) {
    SessionArchive archive(folder(), {});
    stored.push_back(archived(T + std::chrono::seconds(index)));
    ASSERT_TRUE(archive.store(stored.back()));
  }
  SessionArchive restarted(folder(), {});
  const auto all = restarted.all();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], stored[2]);
  EXPECT_EQ(all[2], stored[0]);
  EXPECT_EQ(restarted.session(stored[1].id), stored[1]);
  struct stat info{};
  ASSERT_EQ(::stat(folder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder() / (stored[1].id.text() + ".json")).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  restarted.remove(stored[1].id);
  EXPECT_EQ(restarted.count(), 2);
}

TEST_F(SessionArchiveTest, TheFiftyFirstPrunesTheEarliestEndEvenWhenItIsTheNewOne) {
  SessionArchive archive(folder(), {});
  std::vector<ArchivedSession> stored;
  for (int index = 0; index < 51; ++index) {
    stored.push_back(archived(T + std::chrono::seconds(index + 10)));
    ASSERT_TRUE(archive.store(stored.back()));
  }
  EXPECT_EQ(archive.count(), 50);
  EXPECT_EQ(archive.session(stored[0].id), std::nullopt);
  const auto earliest = archived(T);
  EXPECT_TRUE(archive.store(earliest));
  EXPECT_EQ(archive.session(earliest.id), std::nullopt);
  EXPECT_EQ(archive.count(), 50);
}

TEST_F(SessionArchiveTest, FilesThatDoNotReadAreLeftOutWithALogLineAndLeftAlone) {
  SessionArchive archive(folder(), {.maxSessions = 1});
  const auto kept = archived(T);
  ASSERT_TRUE(archive.store(kept));
  for (const auto& name : {"damaged.json", "other.JSON", "notes.txt"}) std::ofstream(folder() / name) << "{\"id\":";
  std::filesystem::create_directory(folder() / "folder.json");
  auto logs = std::make_shared<platform::RecordingLogSink>();
  auto previous = platform::setLogSink(logs);
  EXPECT_EQ(archive.count(), 1);
  archive.removeAll();
  platform::setLogSink(previous);
  EXPECT_EQ(archive.count(), 0);
  for (const auto& name : {"damaged.json", "other.JSON", "notes.txt", "folder.json"}) EXPECT_TRUE(std::filesystem::exists(folder() / name)) << name;
  bool logged = false;
  for (const auto& record : logs->records()) logged = logged || record.message.find("damaged.json") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(SessionArchiveTest, AWriterKilledMidWriteLeavesOnlyWholeDocuments) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SessionArchive archive(folder(), {.maxSessions = 5});
    std::vector<domain::TranscriptEntry> entries;
    for (int index = 0; index < 200; ++index) {
      entries.push_back(Entry::assistantMessage{domain::EntryID{Uuid::random()}, std::string(2000, 'x'), false, T});
    }
    for (int round = 0;; ++round) (void)archive.store(archived(T + std::chrono::seconds(round % 7), entries));
  }
  // Let it write for a while, then kill it wherever it is.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    if (std::filesystem::exists(folder(), error) && std::distance(std::filesystem::directory_iterator(folder(), error),
                                                                  std::filesystem::directory_iterator()) >= 5) {
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(200ms);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  SessionArchive archive(folder(), {.maxSessions = 5});
  std::int64_t documents = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder())) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream file(entry.path());
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_TRUE(ArchivedSession::decoded(text.str())) << entry.path();
    ++documents;
  }
  EXPECT_GE(documents, 1);
  EXPECT_EQ(archive.count(), documents);
}

}  // namespace
}  // namespace qv::ai
