// Conversation keys of candidates: folder-keyed stores refuse to guess when a folder is shared.
#include "AIService/records/ConversationLocator.h"

#include <gtest/gtest.h>

#include "AIService/records/RecordFixtures.h"

namespace qv::ai {
namespace {

class CountingStore final : public ConversationStore {
 public:
  CountingStore(std::string tool, KeyPrecision precision) : tool_(std::move(tool)), precision_(precision) {}
  const std::string& tool() const override { return tool_; }
  KeyPrecision precision() const override { return precision_; }
  std::optional<std::string> key(const ConversationProcess& process, const platform::ProcessInspecting&) const override {
    ++asked;
    if (process.pid == 0) return std::string();
    return tool_ + ":" + std::to_string(process.pid);
  }
  std::vector<std::string> continuation(const std::string& key) const override { return {"--resume", key}; }
  mutable int asked = 0;

 private:
  std::string tool_;
  KeyPrecision precision_;
};

ConversationCandidate candidate(std::string tool, std::int32_t pid, std::string directory) {
  return {std::move(tool), ConversationProcess{pid, {pid}, std::move(directory), {}}};
}

TEST(ConversationLocator, AFolderKeyedToolSharingItsFolderIsAmbiguous) {
  auto gemini = std::make_shared<CountingStore>("gemini", KeyPrecision::byFolder);
  auto claude = std::make_shared<CountingStore>("claude", KeyPrecision::exact);
  auto opencode = std::make_shared<CountingStore>("opencode", KeyPrecision::byFolder);
  auto second = std::make_shared<CountingStore>("claude", KeyPrecision::byFolder);
  ConversationLocator locator({gemini, claude, opencode, second}, std::make_shared<testing::ScriptedInspector>());
  EXPECT_EQ(locator.store("claude"), claude.get()) << "the first store of a tool is kept";
  EXPECT_EQ(locator.store("aider"), nullptr);

  EXPECT_TRUE(locator.keys({}).empty());
  EXPECT_EQ(gemini->asked, 0);

  auto keys = locator.keys({candidate("gemini", 1, "/w"), candidate("gemini", 2, "/w"), candidate("gemini", 3, "/w/"),
                            candidate("claude", 4, "/w"), candidate("claude", 5, "/w"),
                            candidate("opencode", 6, "/w"), candidate("aider", 7, "/w"), candidate("claude", 0, "/z")});
  EXPECT_EQ(keys[1], ConversationKey::ambiguous());
  EXPECT_EQ(keys[2], ConversationKey::ambiguous());
  EXPECT_EQ(keys[3], ConversationKey::found("gemini:3")) << "a trailing slash makes another place";
  EXPECT_EQ(keys[4], ConversationKey::found("claude:4"));
  EXPECT_EQ(keys[5], ConversationKey::found("claude:5"));
  EXPECT_EQ(keys[6], ConversationKey::found("opencode:6")) << "places are counted per tool";
  EXPECT_EQ(keys[7], ConversationKey::notFound());
  EXPECT_EQ(keys[0], ConversationKey::notFound()) << "an empty key is no key";
  EXPECT_EQ(gemini->asked, 1);
  EXPECT_EQ(ConversationKey::ambiguous().key(), std::nullopt);
  EXPECT_EQ(ConversationKey::notFound().key(), std::nullopt);

  // Of two candidates with one pid the last decides.
  keys = locator.keys({candidate("claude", 9, "/a"), candidate("aider", 9, "/a")});
  EXPECT_EQ(keys.at(9), ConversationKey::notFound());
}

}  // namespace
}  // namespace qv::ai
