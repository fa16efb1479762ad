// The record follower over a real record file, a scripted store and a session that notes every call.
#include "AIService/records/ConversationRecordFollower.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <sstream>

#include "AIService/records/RecordFile.h"
#include "AIService/records/RecordFixtures.h"
#include "platform/logging/Logger.h"
#include "support/Harness.h"

namespace qv::ai {
namespace {

namespace Entry = domain::TranscriptEntryCase;
using concurrency::Async;
using concurrency::testing::runToEnd;
using namespace std::chrono_literals;

// Lines "user <uuid> <text>", "assistant <uuid> <text>" and "end"; dated by the id's last byte.
class LineReader final : public ConversationRecordReader {
 public:
  std::vector<domain::TranscriptEntry> read(const std::vector<std::string>& lines) override {
    std::vector<domain::TranscriptEntry> entries;
    for (const auto& line : lines) {
      std::istringstream words(line);
      std::string kind, id, text;
      words >> kind >> id;
      std::getline(words, text);
      if (kind == "end") {
        ended = true;
        continue;
      }
      auto uuid = qv::Uuid::parse(id);
      if (!uuid) continue;
      const auto at = qv::timestampFromMicroseconds(1'000'000 * uuid->bytes[15]);
      if (kind == "user") entries.push_back(Entry::userMessage{domain::EntryID(*uuid), text.substr(1), false, at});
      if (kind == "assistant") entries.push_back(Entry::assistantMessage{domain::EntryID(*uuid), text.substr(1), false, at});
    }
    return entries;
  }
  bool takeTurnEnded() override { return std::exchange(ended, false); }
  bool takeTurnBegunByTool() override { return false; }
  RecordImages takeImages() override { return {}; }
  bool ended = false;
};

class FolderFormat final : public ConversationRecordFormat {
 public:
  explicit FolderFormat(std::filesystem::path folder, bool interruptions) : folder_(std::move(folder)), interruptions_(interruptions) {}
  const std::string& tool() const override { return tool_; }
  std::optional<std::filesystem::path> recordURL(const std::string& key, const ConversationProcess&) const override {
    auto file = folder_ / (key + ".jsonl");
    if (!std::filesystem::exists(file)) return std::nullopt;
    return file;
  }
  std::unique_ptr<ConversationRecordReader> makeReader() const override { return std::make_unique<LineReader>(); }
  std::unique_ptr<ConversationRecordSource> makeSource(const std::filesystem::path& url, const std::string&) const override {
    return std::make_unique<RecordFile>(url);
  }
  bool recordsInterruptions() const override { return interruptions_; }

 private:
  std::string tool_ = "fake";
  std::filesystem::path folder_;
  bool interruptions_;
};

class ScriptedStore final : public ConversationStore {
 public:
  explicit ScriptedStore(KeyPrecision precision) : precision_(precision) {}
  const std::string& tool() const override { return tool_; }
  KeyPrecision precision() const override { return precision_; }
  std::optional<std::string> key(const ConversationProcess&, const platform::ProcessInspecting&) const override {
    if (lookups != nullptr) lookups->push_back("lookup");
    return currentKey;
  }
  std::vector<std::string> continuation(const std::string& key) const override { return {"--resume", key}; }
  domain::ToolActivity activity(const ConversationProcess&) const override { return currentActivity; }
  const std::set<std::string>& newConversationCommands() const override { return commands_; }
  std::optional<std::string> currentKey;
  domain::ToolActivity currentActivity = domain::ToolActivity::idle;
  // Where each look-up of the tool's conversation is noted, when set.
  std::vector<std::string>* lookups = nullptr;

 private:
  std::string tool_ = "fake";
  KeyPrecision precision_;
  std::set<std::string> commands_{"/clear"};
};

class NotingSession final : public FollowedSession {
 public:
  std::string logName() const override { return "0000test"; }
  Async<domain::AISessionState> state() override { co_return live ? domain::AISessionState(domain::AISessionStateCase::working{}) : domain::AISessionState(domain::AISessionStateCase::finished{}); }
  Async<std::optional<terminal::TypedInput>> typedInput() override { co_return typed; }
  Async<void> toolDeclared(std::optional<ToolWaiting>) override { co_return; }
  Async<void> foundConversation(std::string key, std::optional<std::string>) override {
    calls.push_back("key " + key);
    co_return;
  }
  Async<void> ingestRecord(std::vector<domain::TranscriptEntry> entries, RecordImages, bool live) override {
    if (entries.empty()) co_return;
    std::string call = live ? "live" : "history";
    for (const auto& entry : entries) {
      if (const auto* message = std::get_if<Entry::userMessage>(&entry)) call += " u:" + message->text;
      if (const auto* message = std::get_if<Entry::assistantMessage>(&entry)) call += " a:" + message->text;
      if (std::get_if<Entry::notice>(&entry)) call += " stopped";
      received.push_back(entry);
    }
    calls.push_back(call);
  }
  Async<void> startNewConversation() override {
    calls.push_back("new conversation");
    co_return;
  }
  Async<void> toolTurnInRecord() override { co_return; }
  Async<void> turnEndInRecord() override {
    calls.push_back("turn end");
    co_return;
  }
  Async<void> rejoinCheck(bool) override { co_return; }

  bool live = true;
  std::optional<terminal::TypedInput> typed;
  std::vector<std::string> calls;
  std::vector<domain::TranscriptEntry> received;
};

constexpr const char* prompt = "00000000-0000-0000-0000-00000000000a";
constexpr const char* reply = "00000000-0000-0000-0000-00000000000b";

class Following : public ::testing::Test {
 protected:
  void SetUp() override {
    sink = std::make_shared<platform::RecordingLogSink>();
    previous = platform::setLogSink(sink);
    inspector->directories[77] = "/w";
  }
  void TearDown() override { platform::setLogSink(previous); }

  std::shared_ptr<ConversationRecordFollower> follower(KeyPrecision precision, bool interruptions = false,
                                                       std::chrono::milliseconds interval = 1000ms) {
    store = std::make_shared<ScriptedStore>(precision);
    return ConversationRecordFollower::make(
        context.get_executor(), {session, 77, store, std::make_shared<FolderFormat>(folder.path(), interruptions),
                                 inspector, interval, nullptr, clock, 1500ms});
  }
  // Runs the context until `done` or 20 s.
  template <class Done>
  bool runUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < deadline) context.run_one_for(100ms);
    return done();
  }
  std::filesystem::path record(const std::string& key) { return folder.path() / (key + ".jsonl"); }
  std::vector<std::string> logged() const {
    std::vector<std::string> lines;
    for (const auto& each : sink->records())
      if (each.message.find("conversation record") != std::string::npos) lines.push_back(each.message);
    return lines;
  }

  asio::io_context context;
  qv::test::TemporaryFolder folder;
  std::shared_ptr<testing::ScriptedInspector> inspector = std::make_shared<testing::ScriptedInspector>();
  std::shared_ptr<NotingSession> session = std::make_shared<NotingSession>();
  std::shared_ptr<ScriptedStore> store;
  std::shared_ptr<qv::ManualClock> clock = std::make_shared<qv::ManualClock>();
  std::shared_ptr<platform::RecordingLogSink> sink;
  std::shared_ptr<platform::LogSink> previous;
};

TEST_F(Following, HandsTheHistoryFirstThenLiveLinesAndTurnEnds) {
  auto following = follower(KeyPrecision::exact);
  runToEnd(context, following->poll());
  EXPECT_TRUE(session->calls.empty()) << "no key yet";
  store->currentKey = "k1";
  runToEnd(context, following->poll());
  EXPECT_EQ(session->calls, std::vector<std::string>{"key k1"}) << "no record yet";
  testing::writeFile(record("k1"), std::string("user ") + prompt + " hello\nend\n");
  runToEnd(context, following->poll());
  testing::appendFile(record("k1"), std::string("assistant ") + reply + " hi");
  runToEnd(context, following->poll());
  testing::appendFile(record("k1"), "\nend\n");
  runToEnd(context, following->poll());
  EXPECT_EQ(session->calls, (std::vector<std::string>{"key k1", "history u:hello", "live a:hi", "turn end"}));

  // Cut short: read again from the start by a fresh reader.
  testing::writeFile(record("k1"), std::string("user ") + prompt + " again\n");
  runToEnd(context, following->poll());
  EXPECT_EQ(session->calls.back(), "live u:again");
}

TEST_F(Following, ATypedNewConversationCommandRestartsOnceAcrossTheKeySwitch) {
  auto following = follower(KeyPrecision::exact);
  store->currentKey = "k1";
  testing::writeFile(record("k1"), std::string("user ") + prompt + " one\n");
  session->typed = terminal::TypedInput{};
  session->typed->commands = 1;
  session->typed->lastCommand = "/clear";
  runToEnd(context, following->poll());
  session->typed->commands = 2;
  session->typed->lastCommand = "/CLEAR";
  runToEnd(context, following->poll());
  store->currentKey = "k2";
  testing::writeFile(record("k2"), std::string("user ") + reply + " two\n");
  runToEnd(context, following->poll());
  EXPECT_EQ(session->calls,
            (std::vector<std::string>{"key k1", "history u:one", "new conversation", "key k2", "history u:two"}));
  EXPECT_EQ(logged(), std::vector<std::string>{"session 0000test: conversation record starts a new conversation by a typed command"});

  // A switch nobody typed restarts by itself.
  store->currentKey = "k1";
  runToEnd(context, following->poll());
  EXPECT_EQ(logged().back(), "session 0000test: conversation record switched to another conversation");
  EXPECT_EQ(session->calls[5], "new conversation");
}

TEST_F(Following, AnEscapeTheToolDoesNotRecordStopsTheTurnAfterTheGrace) {
  auto following = follower(KeyPrecision::byFolder);
  store->currentKey = "k1";
  testing::writeFile(record("k1"), std::string("user ") + prompt + " work\n");
  session->typed = terminal::TypedInput{};
  runToEnd(context, following->poll());
  session->typed->escapes = 1;
  session->typed->lastEscapeAt = clock->now();
  runToEnd(context, following->poll());
  EXPECT_EQ(session->calls.size(), 1u) << "within the grace";
  clock->advance(2s);
  runToEnd(context, following->poll());
  ASSERT_EQ(session->calls, (std::vector<std::string>{"history u:work", "history stopped"}))
      << "a folder-keyed store's key is never handed over";
  const auto& notice = std::get<Entry::notice>(session->received.back());
  EXPECT_EQ(notice.id, derivedEntryID(domain::EntryID(*qv::Uuid::parse(prompt))));
  EXPECT_EQ(notice.at, qv::timestampFromMicroseconds(10'000'000) + 1ms);
  // A second Escape in the same turn adds nothing: the turn is already stopped.
  session->typed->escapes = 2;
  clock->advance(2s);
  runToEnd(context, following->poll());
  runToEnd(context, following->poll());
  EXPECT_EQ(session->calls.size(), 2u);
}

TEST_F(Following, EscapesAreLeftToAToolThatRecordsThemOrWhenTooOld) {
  for (const bool recorded : {true, false}) {
    session->calls.clear();
    auto following = follower(KeyPrecision::exact, recorded);
    store->currentKey = "k1";
    testing::writeFile(record("k1"), std::string("user ") + prompt + " work\n");
    session->typed = terminal::TypedInput{};
    runToEnd(context, following->poll());
    session->typed->escapes = 1;
    session->typed->lastEscapeAt = clock->now() - (recorded ? 2s : 31s);
    runToEnd(context, following->poll());
    EXPECT_EQ(session->calls, (std::vector<std::string>{"key k1", "history u:work"})) << recorded;
  }
}

TEST_F(Following, AnAppendTheWatchReportsArrivesWithoutWaitingForThePoll) {
  // Only the file watch can end a wait of an hour.
  auto following = follower(KeyPrecision::exact, false, std::chrono::hours(1));
  store->currentKey = "k1";
  store->lookups = &session->calls;
  testing::writeFile(record("k1"), std::string("user ") + prompt + " hello\n");
  concurrency::CancelSource cancel;
  auto running = concurrency::testing::start(context, following->run(cancel.get_token()));
  ASSERT_TRUE(runUntil([&] { return !session->calls.empty() && session->calls.back() == "history u:hello"; }));
  testing::appendFile(record("k1"), std::string("assistant ") + reply + " hi\n");
  ASSERT_TRUE(runUntil([&] { return session->calls.back() == "live a:hi"; }));
  // A change that adds no line (here the file's mode) brings the poll forward.
  std::filesystem::permissions(record("k1"), std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  ASSERT_TRUE(runUntil([&] { return session->calls.back() == "lookup"; }));
  EXPECT_EQ(session->calls, (std::vector<std::string>{"lookup", "key k1", "history u:hello", "live a:hi", "lookup"}))
      << "the appended line arrives without a look-up of the tool's process";
  // The follow ends at its next wake-up once cancelled.
  cancel.request_stop();
  testing::appendFile(record("k1"), "\n");
  EXPECT_TRUE(runUntil([&] { return running->done(); }));
}

TEST_F(Following, TheLastLinesArriveBeforeTheFollowEndsWithTheSession) {
  auto following = follower(KeyPrecision::exact);
  store->currentKey = "k1";
  testing::writeFile(record("k1"), std::string("user ") + prompt + " last words\n");
  session->live = false;
  runToEnd(context, following->run({}));
  EXPECT_EQ(session->calls, (std::vector<std::string>{"key k1", "history u:last words"}));
  EXPECT_EQ(logged(), std::vector<std::string>{"session 0000test: conversation record follow ended with the session"});

  concurrency::CancelSource cancel;
  cancel.request_stop();
  runToEnd(context, follower(KeyPrecision::exact)->run(cancel.get_token()));
  EXPECT_EQ(logged().back(), "session 0000test: conversation record follow cancelled");
}

}  // namespace
}  // namespace qv::ai
