// The rules and push registrations killed mid-save: each file reads whole, and a damaged one stays aside.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "AgentCore/notifications/NotificationObjects.h"
#include "core/Coder.h"
#include "support/Harness.h"
#include "support/TemporaryFolder.h"

namespace qv::agent {
namespace {

using concurrency::testing::runToEnd;

constexpr std::string_view damagedRules = "{\"rules\": [";

std::optional<std::string> contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

template <class T>
std::optional<T> stored(const std::filesystem::path& file) {
  auto text = contents(file);
  if (!text) return std::nullopt;
  auto decoded = qv::decodeText<T>(*text, qv::CodingContext::seconds());
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

NotificationObjects objectsOver(asio::io_context& context, const AgentStorageLayout& layout) {
  auto blocking = concurrency::BlockingIOExecutor::make(context.get_executor(), "test.notifications", 2);
  return NotificationObjects::make(context.get_executor(), std::move(blocking), layout,
                                   [] { return qv::Timestamp{}; });
}

// Changes a rule and registers a device's push address, one after the other, until it is killed.
[[noreturn]] void saveForever(const AgentStorageLayout& layout) {
  asio::io_context context;
  auto objects = objectsOver(context, layout);
  for (std::int64_t index = 0;; ++index) {
    const auto key = "terminal:" + std::to_string(index);
    runToEnd(context,
             objects.rules->setRule(index % 2 == 0, domain::EventKindDiscriminator::commandFinished, key));
    notifications::PushRecipient recipient;
    recipient.device = domain::DeviceID{"device-" + std::to_string(index % 16)};
    recipient.token = "token-" + std::to_string(index);
    recipient.agreementKey = qv::Bytes::fromText(std::string(65, '\4'));
    runToEnd(context, objects.recipients->registerRecipient(std::move(recipient)));
  }
}

TEST(NotificationStorageKillTest, FilesSavedInALoopReadWholeAfterAKillAndTheDamagedOneStaysAside) {
  test::TemporaryFolder folder;
  const AgentStorageLayout layout{folder.path() / "data"};
  std::filesystem::create_directories(layout.root);
  std::ofstream(layout.notificationRules()) << damagedRules;

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) saveForever(layout);

  // Every look while the saves go on, once the damaged file is aside, finds a whole file too.
  const auto setAside = layout.notificationRules().string() + ".damaged";
  std::size_t seenRules = 0;
  bool wholeWhileSaving = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (seenRules < 200 && std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(setAside) && std::filesystem::exists(layout.notificationRules())) {
      auto settings = stored<domain::NotificationSettings>(layout.notificationRules());
      wholeWhileSaving = wholeWhileSaving && settings.has_value();
      if (settings) seenRules = settings->rules.size();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_GE(seenRules, 200u) << "the saving child made too little progress";
  EXPECT_TRUE(wholeWhileSaving);

  const auto rules = stored<domain::NotificationSettings>(layout.notificationRules());
  const auto recipients = stored<std::vector<notifications::PushRecipient>>(layout.pushRecipients());
  ASSERT_TRUE(rules);
  ASSERT_TRUE(recipients);
  EXPECT_GE(rules->rules.size(), seenRules);
  EXPECT_EQ(recipients->size(), 16u);
  EXPECT_EQ(contents(setAside), std::string(damagedRules));
  EXPECT_FALSE(std::filesystem::exists(layout.notificationRules().string() + ".damaged.2"));
  EXPECT_FALSE(std::filesystem::exists(layout.pushRecipients().string() + ".damaged"));

  // The next run loads what the killed one left, and sets nothing more aside.
  asio::io_context context;
  auto objects = objectsOver(context, layout);
  runToEnd(context, objects.rules->loadIfNeeded());
  EXPECT_EQ(runToEnd(context, objects.rules->settings()).rules.size(), rules->rules.size());
  EXPECT_FALSE(std::filesystem::exists(layout.notificationRules().string() + ".damaged.2"));
}

}  // namespace
}  // namespace qv::agent
