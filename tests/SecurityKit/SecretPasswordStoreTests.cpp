// The password store over secret items: its two items per agent, presence on every read, replacing, the
// vanished password and the mapping of item failures.
#include <gtest/gtest.h>

#include "SecurityKit/SecretPasswordStore.h"
#include "platform/secrets/SecretStore.h"

namespace qv::security {
namespace {

using FailureKind = SecretPasswordFailure::Kind;
using Presence = SecretPasswordStore::Presence;

struct PasswordStoreFixture : ::testing::Test {
  std::shared_ptr<platform::InMemorySecretItems> items = std::make_shared<platform::InMemorySecretItems>();
  Presence answer = Presence::confirmed;
  int asked = 0;
  SecretPasswordStore store{"quorvantel.passwords", items, [this](std::string_view reason) {
                              EXPECT_EQ(reason, "to unlock");
                              ++asked;
                              return answer;
                            }};
  const DeviceID agent{"AGENT-1"};

  std::string read() {
    auto password = store.password(agent, "to unlock");
    if (!password) return "failure " + std::string(qv::rawValue(password.error().kind));
    if (!*password) return "none";
    return std::string(reinterpret_cast<const char*>((*password)->reveal().data()), (*password)->size());
  }
};

TEST_F(PasswordStoreFixture, SavesBesideAMarkerAndAsksForPresenceOnEveryRead) {
  EXPECT_FALSE(store.hasPassword(agent));
  EXPECT_EQ(read(), "none");
  EXPECT_EQ(asked, 0) << "nothing to unlock, nobody asked";

  ASSERT_TRUE(store.save(qv::SecretBytes::fromText("first"), agent));
  EXPECT_EQ(*items->accounts("quorvantel.passwords"), (std::vector<std::string>{"AGENT-1", "AGENT-1.saved"}));
  const auto marker = items->read("quorvantel.passwords", "AGENT-1.saved");
  EXPECT_EQ(std::vector<std::uint8_t>(marker.data.reveal().begin(), marker.data.reveal().end()),
            std::vector<std::uint8_t>{0x01});
  EXPECT_TRUE(store.hasPassword(agent));
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(read(), "first");
  EXPECT_EQ(read(), "first");
  EXPECT_EQ(asked, 2) << "an earlier answer was reused";

  ASSERT_TRUE(store.save(qv::SecretBytes::fromText("second"), agent));
  EXPECT_EQ(read(), "second");
  const auto writes = items->writeCount();
  ASSERT_TRUE(store.save(qv::SecretBytes(), agent));
  EXPECT_EQ(items->writeCount(), writes) << "saving nothing changed something";
}

TEST_F(PasswordStoreFixture, RefusedPresenceAVanishedPasswordAndItemFailuresAreTheirOwnFailures) {
  ASSERT_TRUE(store.save(qv::SecretBytes::fromText("secret"), agent));
  answer = Presence::cancelled;
  EXPECT_EQ(read(), "failure cancelled");
  answer = Presence::notConfirmed;
  EXPECT_EQ(read(), "failure notConfirmed");
  answer = Presence::confirmed;

  // The marker stays while the password itself is gone: that is not "never saved".
  ASSERT_EQ(items->remove("quorvantel.passwords", "AGENT-1"), platform::secret_status::success);
  EXPECT_EQ(read(), "failure recordInvalidated");
  ASSERT_TRUE(store.save(qv::SecretBytes::fromText("again"), agent));
  EXPECT_EQ(read(), "again");

  items->failWith(platform::secret_status::ioFailure);
  auto failed = store.save(qv::SecretBytes::fromText("lost"), agent);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            (SecretPasswordFailure{FailureKind::keychainFailure, platform::secret_status::ioFailure}));
  EXPECT_EQ(read(), "failure keychainFailure");
  items->failWith(platform::secret_status::success);
}

TEST_F(PasswordStoreFixture, ForgettingRemovesBothItemsOfOneAgentOrEverything) {
  const DeviceID other{"AGENT-2"};
  ASSERT_TRUE(store.save(qv::SecretBytes::fromText("one"), agent));
  ASSERT_TRUE(store.save(qv::SecretBytes::fromText("two"), other));
  store.forget(agent);
  EXPECT_FALSE(store.hasPassword(agent));
  EXPECT_EQ(read(), "none");
  EXPECT_TRUE(store.hasPassword(other));
  store.forgetAll();
  EXPECT_TRUE(items->accounts("quorvantel.passwords")->empty());
}

}  // namespace
}  // namespace qv::security
