// The link shim: its files, the session environment, tokens, and link requests read from output,
// with the shim script run for real on a pseudo-terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include "TerminalService/TerminalLinkShim.h"
#include "core/Uuid.h"

namespace qv::terminal {
namespace {

namespace fs = std::filesystem;

const std::string token = "0123456789abcdef0123456789abcdef";

std::string payload(std::string_view address, std::string_view withToken = token) {
  return std::string(TerminalLinkShim::requestPrefix) + std::string(withToken) + ";" + std::string(address);
}

TEST(TerminalLinkShimTest, ReadsOnlyValidRequestsWithTheSessionToken) {
  const std::string longAddress = "https://example.com/" + std::string(4000 - 20, 'a');
  ASSERT_EQ(longAddress.size(), 4000U);
  struct Case {
    std::string payload;
    std::string sessionToken;
    std::optional<std::string> address;
  };
  const std::vector<Case> cases{
      {payload("https://example.com/login?x=1"), token, "https://example.com/login?x=1"},
      {payload("HTTPS://example.com"), token, "HTTPS://example.com"},
      {payload("https://example.com/a;b;c"), token, "https://example.com/a;b;c"},
      {payload(longAddress), token, longAddress},
      {payload(longAddress + "a"), token, std::nullopt},
      {payload("https://example.com/a b"), token, std::nullopt},
      {payload("ftp://example.com"), token, std::nullopt},
      {payload("https://"), token, std::nullopt},
      {payload("https://example.com", token.substr(0, 31) + "0"), token, std::nullopt},
      {payload("https://example.com", token.substr(0, 31)), token, std::nullopt},
      {payload("https://example.com", ""), "", std::nullopt},
      {"777;quorvantel-link;" + token, token, std::nullopt},
      {"777;quorvantel;1a2b3c4d;0", token, std::nullopt},
  };
  for (const auto& testCase : cases) {
    const auto url = TerminalLinkShim::linkRequest(testCase.payload, testCase.sessionToken);
    EXPECT_EQ(url ? url->text() : std::nullopt, testCase.address) << testCase.payload.substr(0, 80);
  }
  const auto first = TerminalLinkShim::makeToken();
  EXPECT_EQ(first.size(), 32U);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, TerminalLinkShim::makeToken());
}

TEST(TerminalLinkShimTest, EnvironmentPutsTheShimFirst) {
  const TerminalLinkShim shim{"/data/terminal-links"};
  const auto bare = shim.environment({}, token);
  EXPECT_EQ(bare.at("PATH"), "/data/terminal-links/bin:/usr/bin:/bin:/usr/sbin:/sbin");
  EXPECT_EQ(bare.at("BROWSER"), "quorvantel-open");
  EXPECT_EQ(bare.at("QUORVANTEL_LINK_TOKEN"), token);
  EXPECT_EQ(bare.at("QUORVANTEL_LINK_BIN"), "/data/terminal-links/bin");
  EXPECT_EQ(bare.at("ZDOTDIR"), "/data/terminal-links/zsh");
  EXPECT_FALSE(bare.contains("QUORVANTEL_USER_ZDOTDIR"));
  const auto full = shim.environment({{"PATH", "/opt/bin"}, {"ZDOTDIR", "/home/u/.zsh"}, {"HOME", "/home/u"}}, token);
  EXPECT_EQ(full.at("PATH"), "/data/terminal-links/bin:/opt/bin");
  EXPECT_EQ(full.at("QUORVANTEL_USER_ZDOTDIR"), "/home/u/.zsh");
  EXPECT_EQ(full.at("HOME"), "/home/u");
  EXPECT_EQ(shim.environment({{"PATH", ""}}, token).at("PATH"), "/data/terminal-links/bin:/usr/bin:/bin:/usr/sbin:/sbin");
  EXPECT_EQ(bare.at("PROMPT_COMMAND"), TerminalLinkShim::bashPromptCommand);
  EXPECT_EQ(shim.environment({{"PROMPT_COMMAND", "history -a"}}, token).at("PROMPT_COMMAND"),
            std::string(TerminalLinkShim::bashPromptCommand) + "\nhistory -a");
}

class InstalledShimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shim.directory = fs::temp_directory_path() / ("qv-links-" + qv::Uuid::random().text());
    ASSERT_FALSE(shim.install());
  }
  void TearDown() override { fs::remove_all(shim.directory); }

  // Runs the shim on a fresh pseudo-terminal with a fake real opener; gives what reached the terminal
  // and what the opener received.
  std::pair<std::string, std::string> run(std::vector<std::string> arguments) {
    const fs::path record = shim.directory / "opened";
    const fs::path fakeOpener = shim.directory / "fake-open";
    { std::ofstream(fakeOpener) << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << record.string() << "'\n"; }
    fs::permissions(fakeOpener, fs::perms(0755));
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
      ::setenv("QUORVANTEL_LINK_TOKEN", token.c_str(), 1);
      ::setenv("QUORVANTEL_REAL_OPEN", fakeOpener.c_str(), 1);
      const std::string script = (shim.binDirectory() / "xdg-open").string();
      std::vector<char*> argv{const_cast<char*>(script.c_str())};
      for (auto& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      ::execv(script.c_str(), argv.data());
      ::_exit(127);
    }
    std::string terminal;
    char buffer[8192];
    for (;;) {
      const ssize_t count = ::read(master, buffer, sizeof buffer);
      if (count <= 0) break;
      terminal.append(buffer, static_cast<std::size_t>(count));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(master);
    std::ifstream opened(record);
    std::string received((std::istreambuf_iterator<char>(opened)), std::istreambuf_iterator<char>());
    return {terminal, received};
  }

  TerminalLinkShim shim;
};

TEST_F(InstalledShimTest, InstallsOnceAndKeepsUnchangedFiles) {
  const auto script = shim.binDirectory() / "open";
  const auto written = fs::last_write_time(script);
  fs::permissions(script, fs::perms(0700));
  ASSERT_FALSE(shim.install());
  EXPECT_EQ(fs::last_write_time(script), written);
  EXPECT_EQ(fs::status(script).permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(shim.binDirectory() / "xdg-open").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(shim.binDirectory() / "quorvantel-open").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(shim.zshDirectory() / ".zshenv").permissions(), fs::perms(0644));
  EXPECT_EQ(fs::status(shim.bashDirectory() / TerminalLinkShim::bashPromptFileName).permissions(), fs::perms(0644));
}

// A login shell whose start files set PATH anew (as Debian's /etc/profile does) still finds the shim
// first from its first prompt on, keeps what the user put in PROMPT_COMMAND and says nothing of the hook.
TEST_F(InstalledShimTest, LoginShellsFindTheShimFirstWhateverTheirStartFilesDidToPath) {
  struct Case {
    std::string shell;
    std::string startFile;
    std::string startText;
    std::string promptCommand;  // what `declare -p PROMPT_COMMAND` shows after the first prompt; bash only
  };
  const std::vector<Case> cases{
      {"bash", ".bash_profile", "PATH=/usr/bin:/bin\n", "not found"},
      {"bash", ".bash_profile", "PATH=/usr/bin:/bin\nPROMPT_COMMAND=\"history -a; $PROMPT_COMMAND\"\n",
       "declare -- PROMPT_COMMAND=\"history -a; :\""},
      {"bash", ".bash_profile", "PATH=/usr/bin:/bin\nPROMPT_COMMAND+=(\"true user-hook\")\n",
       "declare -a PROMPT_COMMAND=([1]=\"true user-hook\")"},
      {"bash", ".profile", "PATH=\"/usr/bin:$QUORVANTEL_LINK_BIN:/bin:$QUORVANTEL_LINK_BIN\"\n", "not found"},
      {"zsh", ".zprofile", "PATH=/usr/bin:/bin\n", ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.shell + " " + test.startText);
    const fs::path home = shim.directory / ("home-" + qv::Uuid::random().text());
    fs::create_directories(home);
    { std::ofstream(home / test.startFile) << test.startText; }
    auto environment = shim.environment({{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}, {"TERM", "dumb"}}, token);

    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
      std::vector<std::string> entries;
      for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
      std::vector<char*> envp;
      for (auto& entry : entries) envp.push_back(entry.data());
      envp.push_back(nullptr);
      std::string name = "-" + test.shell;
      char* argv[] = {name.data(), nullptr};
      (void)::chdir(home.c_str());
      ::execve(("/usr/bin/" + test.shell).c_str(), argv, envp.data());
      ::_exit(127);
    }
    ASSERT_GT(child, 0);
    const std::string command = test.shell == "bash"
                                    ? "printf 'path=<%s>\\n' \"$PATH\"; declare -p PROMPT_COMMAND 2>&1 | sed 's/^.*not found$/not found/'; exit\n"
                                    : "printf 'path=<%s>\\n' \"$PATH\"; exit\n";
    ASSERT_EQ(::write(master, command.data(), command.size()), static_cast<ssize_t>(command.size()));
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{master, POLLIN, 0};
      if (::poll(&ready, 1, 200) <= 0) continue;
      const ssize_t count = ::read(master, buffer, sizeof buffer);
      if (count <= 0) break;
      output.append(buffer, static_cast<std::size_t>(count));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(master);

    std::smatch path;
    ASSERT_TRUE(std::regex_search(output, path, std::regex("path=<([^>%]*)>"))) << output;
    const std::string bin = shim.binDirectory().string();
    EXPECT_TRUE(path[1].str().starts_with(bin + ":")) << path[1];
    EXPECT_EQ(path[1].str().find(bin, 1), std::string::npos) << path[1];
    EXPECT_NE(path[1].str().find("/usr/bin"), std::string::npos) << path[1];
    if (test.shell == "bash") {
      EXPECT_NE(output.find(test.promptCommand + "\r\n"), std::string::npos) << output;
      EXPECT_EQ(output.find("link-path"), std::string::npos) << output;
    }
    EXPECT_EQ(output.find("bash:"), std::string::npos) << output;
  }
}

TEST_F(InstalledShimTest, ScriptWritesOneAddressToItsTerminalAndHandsTheRestOn) {
  const auto [terminal, received] = run({"-g", "https://example.com/x"});
  const std::string request = "\x1b]777;quorvantel-link;" + token + ";https://example.com/x\x07";
  EXPECT_NE(terminal.find(request), std::string::npos);
  EXPECT_TRUE(received.empty());

  const std::vector<std::vector<std::string>> handedOn{
      {"/home/u/file.txt"},
      {"https://a.example", "https://b.example"},
      {"https://example.com/" + std::string(3982, 'a')},
  };
  for (const auto& arguments : handedOn) {
    const auto [output, opened] = run(arguments);
    std::string expected;
    for (const auto& argument : arguments) expected += argument + "|";
    EXPECT_EQ(opened, expected);
    EXPECT_EQ(output.find("quorvantel-link"), std::string::npos);
  }
}

}  // namespace
}  // namespace qv::terminal
