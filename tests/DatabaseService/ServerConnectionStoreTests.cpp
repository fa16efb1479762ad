// The saved server connections' file and passwords, on a real folder and the in-memory secret items.
#include "DatabaseService/servers/DatabaseConnectionStore.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <iterator>

#include "platform/secrets/SecretStore.h"
#include "support/Expected.h"
#include "support/TemporaryFolder.h"

namespace qv::databases {
namespace {

namespace Failure = DatabaseConnectionStoreFailureCase;
using platform::InMemorySecretItems;

domain::DatabaseConnectionID connectionID(int last) {
  return domain::DatabaseConnectionID{
      *qv::Uuid::parse(fmt::format("00000000-0000-0000-0000-0000000000{:02X}", last))};
}

DatabaseConnectionEntry entry(std::string name, int last = 1) {
  return {connectionID(last),
          std::move(name),
          domain::DatabaseEngine::mysql,
          "localhost",
          3306,
          "shop",
          "owner",
          domain::DatabaseEncryption::none,
          std::nullopt,
          true};
}

std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void writeText(const std::filesystem::path& file, std::string_view text) {
  std::ofstream(file, std::ios::binary) << text;
}

std::string passwordText(const std::optional<qv::SecretBytes>& password) {
  return password ? std::string(reinterpret_cast<const char*>(password->reveal().data()), password->size())
                  : "<none>";
}

class DatabaseConnectionStoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<DatabaseConnectionStore> open() {
    auto store = DatabaseConnectionStore::open(file, secrets);
    EXPECT_TRUE(store);
    return store ? std::move(*store) : nullptr;
  }
  std::string password(const DatabaseConnectionStore& store, const domain::DatabaseConnectionID& id) {
    const auto read = store.password(id);
    EXPECT_TRUE(read);
    return read ? passwordText(*read) : "<failed>";
  }

  qv::test::TemporaryFolder folder;
  std::filesystem::path file = folder.path() / "data" / "database-connections.json";
  std::shared_ptr<InMemorySecretItems> items = std::make_shared<InMemorySecretItems>();
  std::shared_ptr<SecretItemDatabaseSecrets> secrets = std::make_shared<SecretItemDatabaseSecrets>(
      items, std::string(SecretItemDatabaseSecrets::agentService));
};

TEST_F(DatabaseConnectionStoreTest, SavesEntriesInTheFileAndPasswordsApart) {
  auto store = open();
  EXPECT_TRUE(store->list().empty());
  EXPECT_FALSE(std::filesystem::exists(file));
  auto first = entry("main", 1);
  QV_ASSERT_OK(store->save(first, qv::SecretBytes::fromText("s3cret pass")));
  QV_ASSERT_OK(store->save(entry("other", 2), std::nullopt));
  const auto text = readText(file);
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_LT(text.find("\"allowsChanges\""), text.find("\"database\""));
  EXPECT_LT(text.find("\"connections\""), text.find("\"version\": 1"));

  // The item lies under the service and the upper-case UUID.
  EXPECT_EQ(items->read("com.korvell.quorvantel.agent.database", first.id.rawValue.text()).status,
            platform::secret_status::success);
  // An edit without a password keeps the password and the entry's place; an empty one removes it.
  first.port = 3307;
  QV_ASSERT_OK(store->save(first, std::nullopt));
  auto reopened = open();
  EXPECT_EQ(reopened->entry(first.id), first);
  EXPECT_EQ(password(*reopened, first.id), "s3cret pass");
  EXPECT_EQ(password(*reopened, entry("other", 2).id), "<none>");
  QV_ASSERT_OK(reopened->save(first, qv::SecretBytes{}));
  EXPECT_EQ(password(*reopened, first.id), "<none>");
  EXPECT_EQ(items->accounts(std::string(SecretItemDatabaseSecrets::agentService))->size(), 0u);
}

TEST_F(DatabaseConnectionStoreTest, ListsByNameTheWayFileBrowsersDo) {
  auto store = open();
  for (const auto& [name, last] : std::vector<std::pair<std::string, int>>{
           {"db10", 1}, {"main", 2}, {"DB2", 3}, {"db9", 4}, {"main", 5}}) {
    QV_ASSERT_OK(store->save(entry(name, last), std::nullopt));
  }
  std::vector<std::string> names;
  std::vector<domain::DatabaseConnectionID> mains;
  for (const auto& saved : store->list()) {
    names.push_back(saved.name);
    if (saved.name == "main") mains.push_back(saved.id);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"DB2", "db9", "db10", "main", "main"}));
  EXPECT_EQ(mains, (std::vector<domain::DatabaseConnectionID>{connectionID(2), connectionID(5)}));
}

TEST_F(DatabaseConnectionStoreTest, ReadableFilesLoadAndUnreadableOnesAreLeftAlone) {
  std::filesystem::create_directories(file.parent_path());
  const std::string entryText =
      R"({"id":"00000000-0000-0000-0000-000000000001","name":"a","engine":"mysql","host":"h","port":1,)"
      R"("database":"d","user":"u","encryption":"none","allowsChanges":true})";
  for (
      const std::string& text :
      {std::string(""), std::string("{}"), std::string(R"({"connections":[]})"),
       std::string(
           R"({"version":1,"connections":[{"id":"00000000-0000-0000-0000-000000000001","name":"a",)"
           R"("engine":"mysql","host":"h","port":1,"database":"d","encryption":"none","allowsChanges":true}]})")}) {
    writeText(file, text);
    EXPECT_EQ(DatabaseConnectionStore::open(file, secrets).error(),
              DatabaseConnectionStoreFailure(Failure::unreadable{}))
        << text;
    EXPECT_EQ(readText(file), text);
  }
  // A folder in the file's place is unreadable too.
  EXPECT_EQ(DatabaseConnectionStore::open(file.parent_path(), secrets).error(),
            DatabaseConnectionStoreFailure(Failure::unreadable{}));

  // Any version loads; duplicates of an id load as they are: the first answers, a save replaces only
  // it, a delete removes both.
  writeText(file, R"({"version":7,"connections":[)" + entryText + "," + entryText + "]}");
  auto store = open();
  ASSERT_EQ(store->list().size(), 2u);
  auto edited = store->list()[0];
  edited.name = "b";
  QV_ASSERT_OK(store->save(edited, std::nullopt));
  EXPECT_EQ(store->entry(edited.id), edited);
  EXPECT_EQ(store->list().size(), 2u);
  EXPECT_NE(readText(file).find("\"version\": 1"), std::string::npos);
  QV_ASSERT_OK(store->remove(edited.id));
  EXPECT_TRUE(store->list().empty());
  EXPECT_NE(readText(file).find("\"connections\": []"), std::string::npos);
}

TEST_F(DatabaseConnectionStoreTest, PasswordFailuresChangeNothingAndWriteFailuresKeepMemory) {
  auto store = open();
  const auto saved = entry("main");
  QV_ASSERT_OK(store->save(saved, std::nullopt));
  const auto before = readText(file);

  items->failWith(-61);
  auto changed = saved;
  changed.name = "changed";
  EXPECT_EQ(store->save(changed, qv::SecretBytes::fromText("x")).error(),
            DatabaseConnectionStoreFailure(Failure::keychain{-61}));
  EXPECT_EQ(store->remove(saved.id).error(), DatabaseConnectionStoreFailure(Failure::keychain{-61}));
  EXPECT_EQ(store->password(saved.id).error(), DatabaseConnectionStoreFailure(Failure::keychain{-61}));
  EXPECT_EQ(store->entry(saved.id), saved);
  EXPECT_EQ(readText(file), before);
  items->failWith(platform::secret_status::success);

  // A folder that cannot be made (a file stands in its place): the save fails, yet memory already
  // holds the entry.
  writeText(folder.path() / "blocker", "x");
  auto blocked =
      DatabaseConnectionStore::open(folder.path() / "blocker" / "database-connections.json", secrets);
  QV_ASSERT_OK(blocked);
  const auto added = entry("added", 9);
  EXPECT_EQ((*blocked)->save(added, std::nullopt).error(),
            DatabaseConnectionStoreFailure(Failure::writeFailed{}));
  EXPECT_EQ((*blocked)->entry(added.id), added);
  EXPECT_EQ((*blocked)->list().size(), 1u);
}

TEST_F(DatabaseConnectionStoreTest, DeletingAnUnknownIdRemovesItsPasswordAndWritesTheFile) {
  auto store = open();
  QV_ASSERT_OK(store->remove(entry("x").id));
  EXPECT_NE(readText(file).find("\"connections\": []"), std::string::npos);
  // Without a file nothing touches the disk.
  auto memoryOnly = DatabaseConnectionStore::open(std::nullopt, secrets);
  QV_ASSERT_OK(memoryOnly);
  QV_ASSERT_OK((*memoryOnly)->save(entry("m", 3), qv::SecretBytes::fromText("p")));
  EXPECT_EQ(password(**memoryOnly, entry("m", 3).id), "p");
}

TEST(DatabaseSecretsTest, StoresReplacesAndRepairsPasswords) {
  auto items = std::make_shared<InMemorySecretItems>();
  SecretItemDatabaseSecrets secrets(items, "service");
  const auto id = entry("x").id;
  EXPECT_EQ(passwordText(*secrets.password(id)), "<none>");
  QV_ASSERT_OK(secrets.setPassword(qv::SecretBytes::fromText("one"), id));
  QV_ASSERT_OK(secrets.setPassword(qv::SecretBytes::fromText(""), id));
  EXPECT_EQ(passwordText(*secrets.password(id)), "");
  EXPECT_EQ(*items->accounts("service"), std::vector<std::string>{id.rawValue.text()});
  const std::uint8_t broken[] = {'a', 0xFF, 'b'};
  items->update("service", id.rawValue.text(), broken);
  EXPECT_EQ(passwordText(*secrets.password(id)), "a\uFFFDb");
  QV_ASSERT_OK(secrets.removePassword(id));
  QV_ASSERT_OK(secrets.removePassword(id));
  EXPECT_EQ(passwordText(*secrets.password(id)), "<none>");
}

}  // namespace
}  // namespace qv::databases
