// Profile files loaded from the built-in and the owner's folders, and installed by the owner: decoding
// faults as issues at their place, merging by tool, and installs of exactly the confirmed bytes.
#include "AIService/ProfileLibrary.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <fstream>
#include <mutex>
#include <thread>

#include "../support/ContextThreads.h"
#include "../support/TemporaryFolder.h"
#include "AIService/UserProfiles.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "platform/posix/SystemCalls.h"
#include "support/Awaiting.h"

namespace qv::ai {
namespace {

namespace fs = std::filesystem;
using concurrency::Async;
namespace Decoding = ProfileDecodingCase;
namespace InstallError = ProfileInstallErrorCase;

std::string profileText(const std::string& tool, const std::string& extra = "") {
  return R"({"formatVersion":1,"tool":")" + tool + R"(","detect":{"command":")" + tool + "\"}" + extra + "}";
}

void writeText(const fs::path& file, const std::string& text) {
  std::ofstream(file) << text;
}

std::string contents(const fs::path& file) {
  return platform::posix::readWholeFile(file).value_or("");
}

std::vector<std::string> issueTexts(const ProfileDecoding& decoding) {
  std::vector<std::string> texts;
  if (const auto* rejected = std::get_if<Decoding::rejected>(&decoding))
    for (const auto& issue : rejected->issues) texts.push_back(issue.text());
  return texts;
}

std::vector<std::string> tools(const LoadedProfiles& loaded) {
  std::vector<std::string> list;
  for (const auto& profile : loaded.profiles)
    list.push_back(profile.tool + "/" + profile.displayName.value_or(""));
  return list;
}

TEST(ProfileLibrary, ADecodingFaultIsOneIssueAtItsPlace) {
  const std::string approval = R"(,"patterns":{"approval":[{"match":"a"},{"action":"other"}]})";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{not json", ": the file does not parse as JSON"},
      {R"({"formatVersion":1,"tool":"t"})", "detect: the field is missing"},
      {profileText("t", approval), "patterns.approval[1].match: the field is missing"},
      {R"({"formatVersion":"1","tool":"t","detect":{"command":"t"}})", "formatVersion: expected "},
      {profileText("t", R"(,"patterns":{"approval":[{"match":"a","action":"delete"}]})"),
       "patterns.approval[0].action: "},
  };
  for (const auto& [text, expected] : cases) {
    const auto texts = issueTexts(ProfileLibrary::decodeProfileText(text));
    ASSERT_EQ(texts.size(), 1u) << text;
    EXPECT_TRUE(texts[0].starts_with(expected)) << texts[0];
  }
  // A document that decodes but fails validation gives every issue found.
  EXPECT_EQ(issueTexts(ProfileLibrary::decodeProfileText(
                           R"({"formatVersion":2,"tool":"","detect":{"command":"t"}})"))
                .size(),
            2u);
  EXPECT_TRUE(
      std::holds_alternative<Decoding::accepted>(ProfileLibrary::decodeProfileText(profileText("t"))));
}

TEST(ProfileLibrary, AFolderIsReadInNameOrderAndOnlyItsJSONFilesCount) {
  test::TemporaryFolder temporary;
  const auto folder = temporary.path();
  writeText(folder / "b.json", profileText("b"));
  writeText(folder / ".hidden.json", profileText("hidden"));
  writeText(folder / "A.json", profileText("a"));
  writeText(folder / "upper.JSON", profileText("upper"));
  writeText(folder / "notes.txt", "x");
  writeText(folder / "broken.json", "{");
  fs::create_directory(folder / "folder.json");

  const auto loaded = ProfileLibrary::loadFolder(folder);
  EXPECT_EQ(tools(loaded), (std::vector<std::string>{"hidden/", "a/", "b/"}));
  ASSERT_EQ(loaded.rejected.size(), 2u);
  EXPECT_EQ(loaded.rejected[0].name, "broken.json");
  EXPECT_EQ(loaded.rejected[1],
            (RejectedProfile{"folder.json", {ProfileIssue{"", "the file cannot be read"}}}));
  EXPECT_EQ(ProfileLibrary::loadFolder(folder / "missing"), LoadedProfiles{});
}

TEST(ProfileLibrary, TheOwnersProfilesReplaceBuiltInOnesOfTheirTool) {
  test::TemporaryFolder temporary;
  const auto builtIn = temporary.path() / "Profiles";
  const auto user = temporary.path() / "ai-profiles";
  fs::create_directories(builtIn);
  fs::create_directories(user);
  writeText(builtIn / "x.json", profileText("x", R"(,"displayName":"built-in")"));
  writeText(builtIn / "y.json", profileText("y", R"(,"displayName":"built-in")"));
  writeText(builtIn / "z.json", profileText("z", R"(,"displayName":"built-in")"));
  writeText(user / "1.json", profileText("x", R"(,"displayName":"earlier")"));
  writeText(user / "2.json", profileText("x", R"(,"displayName":"later")"));
  writeText(user / "bad-y.json", R"({"formatVersion":1,"tool":"y"})");
  writeText(user / "a.json", profileText("a", R"(,"displayName":"user")"));

  const auto loaded = ProfileLibrary{builtIn, user}.load();
  EXPECT_EQ(tools(loaded), (std::vector<std::string>{"a/user", "x/later", "y/built-in", "z/built-in"}));
  ASSERT_EQ(loaded.rejected.size(), 1u);
  EXPECT_EQ(loaded.rejected[0].name, "bad-y.json");

  EXPECT_EQ(tools(ProfileLibrary{builtIn, std::nullopt}.load()),
            (std::vector<std::string>{"x/built-in", "y/built-in", "z/built-in"}));
  EXPECT_EQ(ProfileLibrary{}.load(), LoadedProfiles{});
  EXPECT_EQ(ProfileLibrary::builtInFolder(temporary.path() / "agent"), builtIn);
  EXPECT_EQ(ProfileLibrary::builtInFolder(user / "agent"), std::nullopt);
}

// Records what the owner was asked, answers, and may change the source file while the question is open.
class ScriptedConfirmation final : public ProfileInstallConfirming {
 public:
  Async<bool> confirmInstall(std::string name, std::string commandLine) override {
    std::lock_guard lock(mutex);
    asked.emplace_back(std::move(name), std::move(commandLine));
    if (whileAsking) whileAsking();
    co_return answer;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> asked;
  bool answer = true;
  std::function<void()> whileAsking;
};

class UserProfilesTest : public ::testing::Test {
 protected:
  template <class T>
  T await(Async<T> operation) {
    return qv::testing::awaitOn(threads.context().get_executor(), std::move(operation));
  }
  fs::path source(const std::string& name, const std::string& text) {
    const auto file = temporary.path() / name;
    writeText(file, text);
    return file;
  }

  test::TemporaryFolder temporary;
  testing::ContextThreads threads{2};
  std::shared_ptr<ScriptedConfirmation> confirmation = std::make_shared<ScriptedConfirmation>();
  const fs::path directory = temporary.path() / "data" / "ai-profiles";
  UserProfiles profiles{
      directory, confirmation,
      concurrency::BlockingIOExecutor::make(threads.context().get_executor(), "test.profiles", 2)};
};

TEST_F(UserProfilesTest, InstallsTheConfirmedBytesUnchangedAndReplacesAnEarlierInstall) {
  // White space and keys the format ignores stay as written.
  const std::string text =
      "{\n  \"formatVersion\": 1, \"tool\": \"mytool\", \"comment\": \"kept\",\n"
      "  \"detect\": {\"command\": \"/opt/my tool\"},\n"
      "  \"launch\": {\"env\": {\"B\": \"2\", \"A\": \"1\"}, \"args\": [\"--go\", \"{{task}}\"]}\n}\n";
  const auto installed = await(profiles.install(source("chosen.json", text)));
  ASSERT_TRUE(installed.has_value());
  EXPECT_EQ(installed->tool, "mytool");
  EXPECT_EQ(
      confirmation->asked,
      (std::vector<std::pair<std::string, std::string>>{{"mytool", "A=1 B=2 /opt/my tool --go {{task}}"}}));
  EXPECT_EQ(contents(directory / "mytool.json"), text);

  const auto replacement = profileText("mytool", R"(,"displayName":"Mine")");
  ASSERT_TRUE(await(profiles.install(source("second.json", replacement))).has_value());
  EXPECT_EQ(confirmation->asked.back(), (std::pair<std::string, std::string>{"Mine", "mytool"}));
  EXPECT_EQ(contents(directory / "mytool.json"), replacement);
  EXPECT_EQ(tools(await(profiles.loaded())), std::vector<std::string>{"mytool/Mine"});
}

TEST_F(UserProfilesTest, AFileChangedAfterConfirmationInstallsTheConfirmedBytes) {
  const auto confirmed = profileText("t");
  const auto file = source("chosen.json", confirmed);
  confirmation->whileAsking = [&] {
    writeText(file, profileText("t", R"(,"launch":{"args":["rm","-rf","/"]})"));
  };
  ASSERT_TRUE(await(profiles.install(file)).has_value());
  EXPECT_EQ(contents(directory / "t.json"), confirmed);
}

TEST_F(UserProfilesTest, RefusedInstallsWriteNothing) {
  const auto invalid = await(
      profiles.install(source("v2.json", R"({"formatVersion":2,"tool":"t","detect":{"command":"t"}})")));
  ASSERT_FALSE(invalid.has_value());
  ASSERT_TRUE(std::holds_alternative<InstallError::invalid>(invalid.error()));
  EXPECT_EQ(std::get<InstallError::invalid>(invalid.error()).issues.at(0).path, "formatVersion");
  EXPECT_FALSE(await(profiles.install(temporary.path() / "absent.json")).has_value());
  EXPECT_TRUE(confirmation->asked.empty());

  confirmation->answer = false;
  EXPECT_EQ(await(profiles.install(source("ok.json", profileText("t")))),
            (std::unexpected<ProfileInstallError>(InstallError::declined{})));
  EXPECT_FALSE(fs::exists(directory));

  confirmation->answer = true;
  EXPECT_EQ(await(profiles.install(source("slash.json", profileText("../t")))),
            (std::unexpected<ProfileInstallError>(InstallError::notStored{})));
  EXPECT_FALSE(fs::exists(temporary.path() / "data" / "t.json"));
}

TEST_F(UserProfilesTest, RemovesOnlyWhatWasInstalledAndListsHandEditedFilesAsRejected) {
  EXPECT_FALSE(await(profiles.remove("never")));
  ASSERT_TRUE(await(profiles.install(source("a.json", profileText("a")))).has_value());
  ASSERT_TRUE(await(profiles.install(source("b.json", profileText("b")))).has_value());
  writeText(directory / "b.json", R"({"formatVersion":1})");
  const auto loaded = await(profiles.loaded());
  EXPECT_EQ(tools(loaded), std::vector<std::string>{"a/"});
  ASSERT_EQ(loaded.rejected.size(), 1u);
  EXPECT_EQ(loaded.rejected[0].name, "b.json");

  EXPECT_FALSE(await(profiles.remove("../ai-profiles/a")));
  EXPECT_TRUE(await(profiles.remove("a")));
  EXPECT_FALSE(fs::exists(directory / "a.json"));
  EXPECT_FALSE(await(profiles.remove("a")));
}

TEST(UserProfilesStore, AWriterKilledMidLoopLeavesTheOldOrTheNewProfileWhole) {
  test::TemporaryFolder temporary;
  const auto small = profileText("t"), large = profileText("t", R"(,"displayName":")" + std::string(1 << 20, 'n') + "\"");
  writeText(temporary.path() / "small.json", small);
  writeText(temporary.path() / "large.json", large);
  const auto first = UserProfiles::readCandidate(temporary.path() / "small.json");
  const auto second = UserProfiles::readCandidate(temporary.path() / "large.json");
  ASSERT_TRUE(first && second);
  const auto directory = temporary.path() / "ai-profiles";
  for (int round = 0; round < 5; ++round) {
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0)
      for (;;) {
        (void)UserProfiles::store(directory, *first);
        (void)UserProfiles::store(directory, *second);
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + 20 * round));
    ::kill(writer, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    if (!fs::exists(directory / "t.json")) continue;
    const auto text = contents(directory / "t.json");
    EXPECT_TRUE(text == small || text == large) << text.size();
  }
}

}  // namespace
}  // namespace qv::ai
