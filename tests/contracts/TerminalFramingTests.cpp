// Terminal output and secret frames against their byte layouts, and the terminal failure table.
#include <gtest/gtest.h>

#include <limits>
#include <tuple>
#include <vector>

#include "ContractTestSupport.h"
#include "contracts/TerminalFraming.h"

namespace qv::contracts {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const qv::Bytes& value) {
  return value.data;
}
Bytes bytesOf(const qv::SecretBytes& value) {
  return Bytes(value.reveal().begin(), value.reveal().end());
}

TEST(TerminalOutputFraming, EncodesTheLayout) {
  const Bytes output{0x61, 0x62};
  EXPECT_EQ(bytesOf(TerminalOutputFraming::encode(1, false, false, output)),
            (Bytes{0, 0, 0, 0, 0, 0, 0, 1, 0x00, 0x61, 0x62}));
  EXPECT_EQ(bytesOf(TerminalOutputFraming::encode(std::numeric_limits<std::uint64_t>::max(), true, true, {})),
            (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03}));
  EXPECT_EQ(bytesOf(TerminalOutputFraming::encode(0x0102030405060708, false, true, {})),
            (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0x02}));
}

TEST(TerminalOutputFraming, DecodesOnlyLengthChecked) {
  using Frame = TerminalOutputFraming::Frame;
  struct Case {
    Bytes payload;
    std::optional<Frame> expected;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 9, 0x01}, Frame{9, true, false, {}}},
      {{0, 0, 0, 0, 0, 0, 1, 0, 0xFF, 0x1B, 0xC3}, Frame{256, true, true, qv::Bytes{0x1B, 0xC3}}},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0x04}, Frame{0, false, false, {}}},
      {{0, 0, 0, 0, 0, 0, 0, 1}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(TerminalOutputFraming::decode(c.payload), c.expected);

  // Positions count from the slice's first byte.
  const Bytes buffer{0xEE, 0xEE, 0, 0, 0, 0, 0, 0, 0, 5, 0x00, 0x7A};
  const auto sliced = TerminalOutputFraming::decode(std::span(buffer).subspan(2));
  ASSERT_TRUE(sliced);
  EXPECT_EQ(*sliced, (Frame{5, false, false, qv::Bytes{0x7A}}));
}

TEST(TerminalSecretFraming, EncodesAndDecodes) {
  const auto session = testing::uuid("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  const Bytes secret{'p', 'w', 0x00};
  const auto frame = TerminalSecretFraming::encode(session, secret);
  EXPECT_EQ(bytesOf(frame), (Bytes{0xE6, 0x21, 0xE1, 0xF8, 0xC3, 0x6C, 0x49, 0x5A, 0x93, 0xFC, 0x0C, 0x24,
                                   0x7A, 0x3E, 0x6E, 0x5F, 'p', 'w', 0x00}));

  const auto decoded = TerminalSecretFraming::decode(frame.reveal());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->session, session);
  EXPECT_EQ(bytesOf(decoded->secret), secret);

  const auto headerOnly = TerminalSecretFraming::decode(std::span(frame.reveal()).first(16));
  ASSERT_TRUE(headerOnly);
  EXPECT_TRUE(headerOnly->secret.empty());
  EXPECT_FALSE(TerminalSecretFraming::decode(std::span(frame.reveal()).first(15)));
}

// Every domain failure, its code, and retryable only for I/O failures; no terminal error carries details.
TEST(TerminalErrorCode, EveryFailureMapsToItsCode) {
  using namespace domain::TerminalErrorCase;
  const domain::TerminalSessionID session{testing::uuid("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")};
  const auto cases = std::make_tuple(
      std::pair{sessionNotFound{session}, "SESSION_NOT_FOUND"}, std::pair{sessionEnded{3}, "SESSION_ENDED"},
      std::pair{tooManySessions{10}, "TOO_MANY_SESSIONS"},
      std::pair{workspaceUnavailable{domain::WorkspaceID{}}, "WORKSPACE_UNAVAILABLE"},
      std::pair{tooManyMarks{16}, "TOO_MANY_MARKS"}, std::pair{ioFailure{5}, "IO_FAILURE"},
      std::pair{invalidSize{}, "INVALID_SIZE"}, std::pair{shellUnavailable{}, "SHELL_UNAVAILABLE"},
      std::pair{invalidDirectory{}, "INVALID_DIRECTORY"},
      std::pair{markingUnavailable{}, "MARKING_UNAVAILABLE"},
      std::pair{secretNotExpected{}, "SECRET_NOT_EXPECTED"});
  std::apply(
      [](const auto&... entry) {
        auto check = [](const auto& failure, std::string_view code) {
          const auto payload = TerminalErrorCode::payload(failure);
          EXPECT_EQ(payload,
                    (ServiceErrorPayload{std::string(code), "terminal", code == "IO_FAILURE", std::nullopt}));
        };
        (check(entry.first, entry.second), ...);
      },
      cases);
  static_assert(std::tuple_size_v<decltype(cases)> == 11);

  // The variant path reaches the same table.
  EXPECT_EQ(terminalErrorPayload(domain::TerminalError{ioFailure{4}}),
            (ServiceErrorPayload{"IO_FAILURE", "terminal", true, std::nullopt}));
}

}  // namespace
}  // namespace qv::contracts
