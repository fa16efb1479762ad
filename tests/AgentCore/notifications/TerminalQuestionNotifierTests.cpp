// The terminal question notifier's sweeps over scripted sessions, output and clock.
#include "AgentCore/notifications/TerminalQuestionNotifier.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "../../support/Harness.h"
#include "AgentCore/TimeTestSupport.h"

namespace qv::agent {
namespace {

using namespace std::chrono_literals;
using concurrency::Async;
using concurrency::testing::runToEnd;

const domain::TerminalSessionID terminalA(*qv::Uuid::parse("11111111-1111-1111-1111-111111111111"));
const domain::TerminalSessionID terminalB(*qv::Uuid::parse("22222222-2222-2222-2222-222222222222"));
const std::string confirm = "Cloning into dest...\nOverwrite config.yaml? (y/n) ";
const std::string username = "Cloning into dest...\nUsername for https://git.example.com: ";

class TerminalQuestionNotifierTest : public ::testing::Test {
 protected:
  TerminalQuestionNotifierTest() {
    TerminalQuestionNotifier::Sources sources;
    sources.sessions = [this]() -> Async<std::vector<domain::TerminalSession>> { co_return sessions_; };
    sources.recentOutput = [this](domain::TerminalSessionID id, std::int64_t limit) -> Async<qv::Bytes> {
      EXPECT_EQ(limit, 4096);
      reads_.push_back(id);
      const auto& text = screens_[id];
      co_return qv::Bytes(std::vector<std::uint8_t>(text.begin(), text.end()));
    };
    sources.watchedByAI = [this]() -> Async<TerminalQuestionNotifier::SessionSet> { co_return adopted_; };
    auto publish = [this](domain::DomainEvent event, contracts::WatchQuestion question) -> Async<void> {
      published_.emplace_back(std::move(event), std::move(question));
      co_return;
    };
    notifier_ = std::make_shared<TerminalQuestionNotifier>(
        context_.get_executor(), std::move(sources), TerminalQuestionNotifier::standardReader(),
        [this] { return now_; }, std::move(publish), nullptr);
  }

  // A running session that printed `screen` at `printedAt`.
  void show(const domain::TerminalSessionID& id, std::string screen, qv::Timestamp printedAt,
            std::string title = "shell") {
    screens_[id] = std::move(screen);
    for (auto& session : sessions_) {
      if (session.id != id) continue;
      session.lastOutputAt = printedAt;
      return;
    }
    domain::TerminalSession session;
    session.id = id;
    session.title = std::move(title);
    session.state = domain::TerminalSessionStateCase::running{};
    session.lastOutputAt = printedAt;
    sessions_.push_back(std::move(session));
  }
  // Sweeps at `at`; gives how many events it published.
  std::size_t sweepAt(qv::Timestamp at) {
    now_ = at;
    const auto before = published_.size();
    runToEnd(context_, notifier_->sweepOnce());
    return published_.size() - before;
  }

  asio::io_context context_;
  qv::Timestamp now_ = epoch;
  std::vector<domain::TerminalSession> sessions_;
  std::unordered_map<domain::TerminalSessionID, std::string> screens_;
  TerminalQuestionNotifier::SessionSet adopted_;
  std::vector<domain::TerminalSessionID> reads_;
  std::vector<std::pair<domain::DomainEvent, contracts::WatchQuestion>> published_;
  std::shared_ptr<TerminalQuestionNotifier> notifier_;
};

TEST_F(TerminalQuestionNotifierTest, AQuestionIsAnnouncedOnTheSecondQuietSweepAndOnlyOnce) {
  show(terminalA, confirm, epoch, "deploy");
  EXPECT_EQ(sweepAt(epoch + 1499ms), 0u);
  EXPECT_TRUE(reads_.empty()) << "output younger than the quiet period is not read";
  EXPECT_EQ(sweepAt(epoch + 1500ms), 0u);
  ASSERT_EQ(sweepAt(epoch + 2500ms), 1u);
  const auto& [event, question] = published_.front();
  EXPECT_EQ(event.kind, domain::EventKind(domain::EventKindCase::terminalAwaitingAnswer{}));
  EXPECT_EQ(event.subject, domain::EventSubject(domain::EventSubjectCase::terminalSession{terminalA}));
  EXPECT_EQ(event.subjectName, "deploy");
  EXPECT_EQ(event.occurredAt, epoch + 2500ms);
  EXPECT_EQ(question.question, "Overwrite config.yaml?");
  EXPECT_EQ(question.form, contracts::WatchQuestion::Form(contracts::WatchQuestion::Confirmation{"y", "n"}));
  EXPECT_EQ(notifier_->reportedSessions(), TerminalQuestionNotifier::SessionSet{terminalA});

  const auto readsBefore = reads_.size();
  EXPECT_EQ(sweepAt(epoch + 10s), 0u);
  EXPECT_EQ(reads_.size(), readsBefore) << "an unchanged screen whose question was found is not read again";

  // Answered: new output clears the terminal, and the same question asked again is announced again.
  show(terminalA, "done\n", epoch + 11s);
  EXPECT_EQ(sweepAt(epoch + 11s + 500ms), 0u);
  EXPECT_TRUE(notifier_->reportedSessions().empty());
  show(terminalA, confirm, epoch + 12s);
  EXPECT_EQ(sweepAt(epoch + 14s), 0u);
  EXPECT_EQ(sweepAt(epoch + 15s), 1u);
}

TEST_F(TerminalQuestionNotifierTest, TerminalsThatMustNotBeAnnounced) {
  const domain::TerminalSessionID adopted(*qv::Uuid::parse("33333333-3333-3333-3333-333333333333"));
  const domain::TerminalSessionID silent(*qv::Uuid::parse("44444444-4444-4444-4444-444444444444"));
  show(adopted, confirm, epoch);
  adopted_.insert(adopted);
  show(terminalA, username, epoch);  // wants free text
  domain::TerminalSession nothingPrinted;
  nothingPrinted.id = silent;
  nothingPrinted.state = domain::TerminalSessionStateCase::running{};
  sessions_.push_back(nothingPrinted);
  for (auto at : {epoch + 2s, epoch + 3s, epoch + 4s}) EXPECT_EQ(sweepAt(at), 0u);
  EXPECT_EQ(reads_, (std::vector<domain::TerminalSessionID>(3, terminalA)));
}

TEST_F(TerminalQuestionNotifierTest, EndedAndRemovedSessionsLoseTheirQuestion) {
  show(terminalA, confirm, epoch);
  show(terminalB, confirm, epoch, "other");
  sweepAt(epoch + 2s);
  EXPECT_EQ(sweepAt(epoch + 3s), 2u) << "each terminal is announced with its own subject";
  EXPECT_EQ(published_[1].first.subjectName, "other");

  sessions_[0].state = domain::TerminalSessionStateCase::exited{0};
  sessions_.pop_back();
  sweepAt(epoch + 4s);
  EXPECT_TRUE(notifier_->reportedSessions().empty());
}

TEST_F(TerminalQuestionNotifierTest, ANewQuestionReplacesTheReportedOneAfterConfirmation) {
  show(terminalA, confirm, epoch);
  sweepAt(epoch + 2s);
  ASSERT_EQ(sweepAt(epoch + 3s), 1u);
  show(terminalA, "Delete build? (y/n) ", epoch + 4s);
  EXPECT_EQ(sweepAt(epoch + 6s), 0u);
  EXPECT_EQ(notifier_->reportedSessions(), TerminalQuestionNotifier::SessionSet{terminalA});
  ASSERT_EQ(sweepAt(epoch + 7s), 1u);
  EXPECT_EQ(published_.back().second.question, "Delete build?");
}

}  // namespace
}  // namespace qv::agent
