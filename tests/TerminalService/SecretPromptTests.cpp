// The secret-prompt hint reader, and the line-discipline test on a real pseudo-terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "TerminalService/SecretPromptDetector.h"
#include "core/Bytes.h"

namespace qv::terminal {
namespace {

TEST(SecretPromptDetectorTest, HintIsTheLastMeaningfulLine) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"$ sudo make install\r\nPassword: ", "Password:"},
      {"Password:\n\xe2\xa0\x8b \xe2\xa0\x99  \n", "Password:"},
      {"\x1b[1;33mPassphrase for key:\x1b[0m ", "Passphrase for key:"},
      {"\x1b]0;window title\x07" "Enter PIN:", "Enter PIN:"},
      {"\x1b]0;title\x1b\\Secret:", "Secret:"},
      {"\n\n  \t\n\xe2\x96\x88\xe2\x80\xa6\n", std::nullopt},
      {"downloading 10%\rdownloading 99%\rToken:", "Token:"},
      {"old\r\nnew\r\n", "new"},
      {"\xe2\xa0\x85", "\xe2\xa0\x85"},
      {"", std::nullopt},
  };
  for (const auto& [output, hint] : cases) {
    EXPECT_EQ(SecretPromptDetector::hint(Bytes::fromText(output)), hint) << output;
  }
  EXPECT_EQ(SecretPromptDetector::hint(Bytes::fromText(std::string(200, 'p')))->size(), 120U);
  EXPECT_EQ(SecretPromptDetector::strippingEscapes("a\x1b"), "a");
  EXPECT_EQ(SecretPromptDetector::strippingEscapes("a\x1b[12"), "a");
  EXPECT_EQ(SecretPromptDetector::strippingEscapes("a\x1b" "7b"), "ab");
}

TEST(SecretPromptDetectorTest, SecretInputFollowsEchoAndCanonicalMode) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios attributes{};
  ASSERT_EQ(::tcgetattr(slave, &attributes), 0);
  const auto withFlags = [&](tcflag_t on, tcflag_t off) {
    termios changed = attributes;
    changed.c_lflag = (changed.c_lflag | on) & ~off;
    EXPECT_EQ(::tcsetattr(slave, TCSANOW, &changed), 0);
    // The master sees the slave's line discipline.
    return SecretPromptDetector::isSecretInput(master);
  };
  EXPECT_EQ(withFlags(ICANON | ECHO, 0), false);
  EXPECT_EQ(withFlags(ICANON, ECHO), true);
  EXPECT_EQ(withFlags(0, ICANON | ECHO), false);
  ::close(slave);
  ::close(master);
  EXPECT_EQ(SecretPromptDetector::isSecretInput(master), std::nullopt);
}

}  // namespace
}  // namespace qv::terminal
