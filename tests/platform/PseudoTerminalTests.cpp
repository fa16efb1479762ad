// Pseudo-terminal calls against the real kernel: a master, its other side, and window sizes.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "platform/posix/PseudoTerminalCalls.h"
#include "platform/posix/SystemCalls.h"

namespace qv::platform::posix {
namespace {

TEST(PseudoTerminalCalls, TheOtherSideOpensOnlyOnceUnlockedAndSharesTheWindowSize) {
  auto master = openPseudoTerminalMaster();
  ASSERT_TRUE(master);
  EXPECT_EQ(::fcntl(master->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  auto name = pseudoTerminalName(master->get());
  ASSERT_TRUE(name);
  EXPECT_TRUE(name->starts_with("/dev/pts/")) << *name;
  EXPECT_EQ(open(*name, O_RDWR | O_NOCTTY).error().code, EIO) << "a locked other side does not open";

  ASSERT_TRUE(grantAndUnlockPseudoTerminal(master->get()));
  auto other = open(*name, O_RDWR | O_NOCTTY);
  ASSERT_TRUE(other);

  ASSERT_TRUE(setWindowSize(master->get(), WindowSize{.ws_row = 41, .ws_col = 132, .ws_xpixel = 0, .ws_ypixel = 0}));
  auto attributes = terminalAttributes(other->get());
  ASSERT_TRUE(attributes);
  EXPECT_NE(attributes->c_lflag & ICANON, 0u) << "a new terminal starts in canonical mode";
  auto seen = windowSize(other->get());
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->ws_row, 41);
  EXPECT_EQ(seen->ws_col, 132);

  const std::string_view text = "typed\n";
  ASSERT_TRUE(writeAll(master->get(), text));
  std::uint8_t buffer[16];
  auto count = read(other->get(), buffer);
  ASSERT_TRUE(count);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(buffer), *count), text);
}

TEST(PseudoTerminalCalls, CallsOnAnythingButATerminalFailWithTheirName) {
  auto made = pipe();
  ASSERT_TRUE(made);
  EXPECT_EQ(pseudoTerminalName(made->read.get()).error().code, ENOTTY);
  EXPECT_EQ(setWindowSize(made->read.get(), WindowSize{}), std::unexpected(SystemError{ENOTTY, "ioctl(TIOCSWINSZ)"}));
  EXPECT_EQ(windowSize(made->read.get()).error(), (SystemError{ENOTTY, "ioctl(TIOCGWINSZ)"}));
  EXPECT_EQ(terminalAttributes(made->read.get()).error(), (SystemError{ENOTTY, "tcgetattr"}));
  EXPECT_EQ(foregroundProcessGroup(made->read.get()).error(), (SystemError{ENOTTY, "tcgetpgrp"}));
}

}  // namespace
}  // namespace qv::platform::posix
