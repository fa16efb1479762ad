// The back-end ports can be implemented and driven: a secret reaches the back end whole, streams come back.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <exception>
#include <optional>
#include <vector>

#include "ContractTestSupport.h"
#include "contracts/TerminalFraming.h"
#include "contracts/TerminalServicePort.h"
#include "core/Variant.h"

namespace qv::contracts {
namespace {

template <class T>
T runToEnd(concurrency::Async<T> operation) {
  asio::io_context context;
  std::optional<T> result;
  asio::co_spawn(context, std::move(operation), [&](std::exception_ptr failure, T value) {
    if (failure) std::rethrow_exception(failure);
    result.emplace(std::move(value));
  });
  context.run();
  return std::move(*result);
}

// Answers every operation at once; remembers what a secret looked like when it arrived.
class ImmediateTerminal final : public TerminalServicePort {
 public:
  std::vector<std::uint8_t> appliedSecret;

  concurrency::Async<std::vector<domain::TerminalSession>> sessions() override {
    co_return std::vector<domain::TerminalSession>{};
  }
  Result<domain::TerminalSession> open(domain::WorkspaceID, std::optional<std::string>,
                                       domain::TerminalSize) override {
    co_return std::unexpected(domain::TerminalErrorCase::ioFailure{24});
  }
  Result<ElementStream> subscribe(domain::TerminalSessionID session, std::optional<std::uint64_t>) override {
    auto [stream, continuation] = ElementStream::makeStream();
    continuation.yield(domain::TerminalStreamElementCase::output{
        domain::TerminalOutputChunk{session, 1, qv::Bytes{0x61}, false, true}});
    continuation.finish();
    co_return std::move(stream);
  }
  Result<void> write(qv::Bytes, domain::TerminalSessionID) override {
    co_return std::expected<void, domain::TerminalError>{};
  }
  Result<void> resize(domain::TerminalSessionID, domain::TerminalSize) override {
    co_return std::expected<void, domain::TerminalError>{};
  }
  Result<void> signal(domain::TerminalSignal, domain::TerminalSessionID) override {
    co_return std::expected<void, domain::TerminalError>{};
  }
  Result<domain::CommandMark> runMarkedCommand(std::string command, domain::TerminalSessionID) override {
    co_return domain::CommandMark{domain::CommandMarkID{"0000beef"}, std::move(command),
                                  testing::sampleTime()};
  }
  Result<void> applySecret(qv::SecretBytes secret, domain::TerminalSessionID) override {
    appliedSecret.assign(secret.reveal().begin(), secret.reveal().end());
    co_return std::expected<void, domain::TerminalError>{};
  }
  Result<void> close(domain::TerminalSessionID) override {
    co_return std::expected<void, domain::TerminalError>{};
  }
};

TEST(TerminalServicePort, SecretFramesReachTheBackEndAsSecretBytes) {
  ImmediateTerminal terminal;
  const auto session = testing::uuid("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  const std::vector<std::uint8_t> password{'h', 'u', 'n', 't', 'e', 'r', '2'};
  auto frame = TerminalSecretFraming::encode(session, password);
  auto decoded = TerminalSecretFraming::decode(frame.reveal());
  ASSERT_TRUE(decoded);
  const auto applied =
      runToEnd(terminal.applySecret(std::move(decoded->secret), domain::TerminalSessionID{decoded->session}));
  EXPECT_TRUE(applied);
  EXPECT_EQ(terminal.appliedSecret, password);
  EXPECT_TRUE(decoded->secret.empty());
}

// The output frames a subscription gives, as an attachment would send them; none when it cannot subscribe.
// `terminal` outlives the coroutine: runToEnd() drives it to its end.
concurrency::Async<std::optional<std::vector<qv::Bytes>>> attachFrames(TerminalServicePort& terminal,
                                                                       domain::TerminalSessionID session) {
  auto stream = co_await terminal.subscribe(session, std::nullopt);
  if (!stream) co_return std::nullopt;
  std::vector<qv::Bytes> frames;
  while (true) {
    auto next = co_await stream->next();
    if (!next || !*next) break;
    if (const auto* output = qv::as<domain::TerminalStreamElementCase::output>(**next))
      frames.push_back(TerminalOutputFraming::encode(output->chunk.sequence, output->chunk.truncatedBefore,
                                                     output->chunk.isHistory, output->chunk.bytes));
  }
  co_return frames;
}

TEST(TerminalServicePort, SubscriptionsAndFailuresTravelAsValues) {
  ImmediateTerminal terminal;
  const domain::TerminalSessionID session{testing::uuid("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")};
  const auto frames = runToEnd(attachFrames(terminal, session));
  ASSERT_TRUE(frames);
  ASSERT_EQ(frames->size(), 1u);
  EXPECT_EQ(frames->front().data, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 1, 0x02, 0x61}));

  const auto opened = runToEnd(terminal.open(domain::WorkspaceID{}, std::nullopt, {80, 24}));
  ASSERT_FALSE(opened);
  EXPECT_EQ(terminalErrorPayload(opened.error()),
            (ServiceErrorPayload{"IO_FAILURE", "terminal", true, std::nullopt}));
}

}  // namespace
}  // namespace qv::contracts
