// The simulator stores on fabricated device folders: what is listed, what is left out, and which
// references resolve.
#include "DatabaseService/SimulatorDeviceSet.h"

#include <plist/plist.h>
#include <sys/time.h>

#include <asio/io_context.hpp>
#include <cstdlib>
#include <variant>

#include <fmt/format.h>

#include "Concurrency/BlockingIOExecutor.h"
#include "DatabaseService/SQLiteFixture.h"
#include "DatabaseService/SimulatorDatabaseService.h"
#include "support/Harness.h"

namespace qv::databases::test {
namespace {

namespace fs = std::filesystem;
using domain::DatabaseError;
using domain::SimulatorContainerKind;
using domain::SimulatorStoreReference;
namespace ErrorCase = domain::DatabaseErrorCase;

using Entry = std::variant<std::string, std::uint64_t, bool>;

// Writes a property-list dictionary, binary or XML.
void writePlist(const fs::path& file, const std::vector<std::pair<std::string, Entry>>& entries,
                bool binary = false) {
  fs::create_directories(file.parent_path());
  plist_t dictionary = plist_new_dict();
  for (const auto& [key, value] : entries) {
    plist_t item = std::visit(
        [](const auto& held) -> plist_t {
          using T = std::decay_t<decltype(held)>;
          if constexpr (std::is_same_v<T, std::string>)
            return plist_new_string(held.c_str());
          else if constexpr (std::is_same_v<T, bool>)
            return plist_new_bool(held ? 1 : 0);
          else
            return plist_new_uint(held);
        },
        value);
    plist_dict_set_item(dictionary, key.c_str(), item);
  }
  char* bytes = nullptr;
  std::uint32_t length = 0;
  if (binary)
    plist_to_bin(dictionary, &bytes, &length);
  else
    plist_to_xml(dictionary, &bytes, &length);
  writeBytes(file, std::string(bytes, length));
  std::free(bytes);
  plist_free(dictionary);
}

void touch(const fs::path& file, std::int64_t seconds) {
  const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ::lutimes(file.c_str(), times);
}

class SimulatorDeviceSetTest : public SQLiteTest {
 protected:
  // A device folder with its property list.
  fs::path device(const qv::Uuid& udid, std::vector<std::pair<std::string, Entry>> info) {
    const auto folder = root() / udid.text();
    writePlist(folder / "device.plist", info, true);
    return folder;
  }
  fs::path container(const fs::path& device, const std::string& place, const std::string& folder,
                     const std::string& identifier) {
    const auto directory = device / "data/Containers" / place / folder;
    writePlist(directory / ".com.apple.mobile_container_manager.metadata.plist",
               {{"MCMMetadataIdentifier", identifier}});
    return directory;
  }
  fs::path store(const fs::path& file, std::int64_t modified = 1'700'000'000) {
    fs::create_directories(file.parent_path());
    execute(file, "CREATE TABLE t(a); INSERT INTO t VALUES (1);");
    touch(file, modified);
    return file;
  }
  fs::path root() const { return path("Devices"); }
  SimulatorDeviceSet set(std::int64_t entryLimit = 50'000, std::int64_t resultLimit = 200) const {
    return {root(), entryLimit, resultLimit};
  }
  static std::vector<std::string> pathOf(const domain::SimulatorStore& found) { return found.reference.path; }
};

TEST(SimulatorDeviceSetNames, RuntimeNamesAndStorePaths) {
  const std::pair<const char*, std::optional<std::string>> runtimes[] = {
      {"com.apple.CoreSimulator.SimRuntime.iOS-17-2", "iOS 17.2"},
      {"com.apple.CoreSimulator.SimRuntime.xrOS-1-0", "visionOS 1.0"},
      {"com.apple.CoreSimulator.SimRuntime.tvOS-18-2", "tvOS 18.2"},
      {"com.apple.CoreSimulator.SimRuntime.iOS-beta", std::nullopt},
      {"com.apple.CoreSimulator.SimRuntime.iOS", std::nullopt},
      {"", std::nullopt}};
  for (const auto& [identifier, name] : runtimes) {
    EXPECT_EQ(SimulatorDeviceSet::runtimeName(identifier), name) << identifier;
  }
  using Path = std::vector<std::string>;
  const std::pair<Path, bool> paths[] = {{{"Documents", "a.sqlite"}, true},
                                         {{"Library", "x.DB"}, true},
                                         {{"Documents", "Caches", "y.db"}, true},
                                         {{"a.sqlite"}, false},
                                         {{"tmp", "a.sqlite"}, false},
                                         {{"Documents", "", "a.db"}, false},
                                         {{"Documents", "..", "a.db"}, false},
                                         {{"Documents", ".", "a.db"}, false},
                                         {{"Documents", "a/b.db"}, false},
                                         {{"Documents", std::string("a\0b.db", 6)}, false},
                                         {{"Library", "Caches", "a.db"}, false},
                                         {{"Library", "Saved Application State", "a.db"}, false},
                                         {{"Documents", "a.sqlite-wal"}, false},
                                         {{"Documents", "notes.txt"}, false}};
  for (const auto& [components, valid] : paths) {
    EXPECT_EQ(SimulatorDeviceSet::isStorePath(components), valid) << ::testing::PrintToString(components);
  }
}

TEST_F(SimulatorDeviceSetTest, ListsTheStoresOfAppAndGroupContainersNewestFirst) {
  const auto phoneID = qv::Uuid::random();
  const auto phone =
      device(phoneID, {{"runtime", "com.apple.CoreSimulator.SimRuntime.iOS-17-2"}, {"state", 3u}});
  const auto app = container(phone, "Data/Application", "A1", "com.example.notes");
  container(phone, "Data/Application", "A2", "com.apple.mobilesafari");
  const auto group = container(phone, "Shared/AppGroup", "G1", "group.com.example.shared");
  const auto bundle = container(phone, "Bundle/Application", "B1", "com.example.notes");
  writePlist(bundle / "Notes.app/Info.plist",
             {{"CFBundleName", "Notes"}, {"CFBundleDisplayName", "My Notes"}});

  store(app / "Documents/notes.sqlite", 1'700'000'300);
  store(app / "Library/x.DB", 1'700'000'100);
  store(app / "Documents/Caches/kept.db", 1'700'000'200);
  store(app / "Library/Caches/skipped.db");
  store(app / "Library/Saved Application State/skipped.db");
  store(app / "tmp/skipped.db");
  store(app / "Documents/side.sqlite-wal");
  writeBytes(app / "Documents/short.db", "SQLite format");
  writeBytes(app / "Documents/other.db", std::string(64, 'x'));
  fs::create_symlink(app / "Documents/notes.sqlite", app / "Documents/link.sqlite");
  fs::create_directories(path("elsewhere/inner"));
  store(path("elsewhere/inner/far.db"));
  fs::create_symlink(path("elsewhere"), app / "Documents/linked");
  store(container(phone, "Data/Application", "A2", "com.apple.mobilesafari") / "Documents/apple.db");
  store(group / "Library/shared.db", 1'700'000'000);
  store(path("Devices") / qv::Uuid::random().text() / "data/loose.db");  // no device.plist

  // A deleted device, a folder that is no UUID and a linked device folder add nothing.
  const auto gone = device(qv::Uuid::random(), {{"isDeleted", true}});
  store(container(gone, "Data/Application", "A", "com.example.gone") / "Documents/gone.db");
  fs::create_directories(root() / "not-a-device");
  fs::create_symlink(phone, root() / qv::Uuid::random().text());

  const auto listed = set().stores(CancellationFlag{});
  EXPECT_FALSE(listed.truncated);
  std::vector<std::vector<std::string>> paths;
  for (const auto& found : listed.stores) paths.push_back(pathOf(found));
  const std::vector<std::vector<std::string>> expected{{"Documents", "notes.sqlite"},
                                                       {"Documents", "Caches", "kept.db"},
                                                       {"Library", "x.DB"},
                                                       {"Library", "shared.db"}};
  ASSERT_EQ(paths, expected);

  const auto& first = listed.stores.front();
  EXPECT_EQ(first.deviceName, phoneID.text());
  EXPECT_EQ(first.runtime, "iOS 17.2");
  EXPECT_TRUE(first.booted);
  EXPECT_EQ(first.appName, "My Notes");
  EXPECT_EQ(first.containerKind, SimulatorContainerKind::app);
  EXPECT_EQ(first.size, static_cast<std::int64_t>(fs::file_size(app / "Documents/notes.sqlite")));
  EXPECT_EQ(listed.stores.back().containerKind, SimulatorContainerKind::group);
  EXPECT_EQ(listed.stores.back().appName, std::nullopt);

  // Every listed store resolves to the file it was found at.
  for (const auto& found : listed.stores) {
    auto file = set().fileURL(found.reference);
    ASSERT_TRUE(file) << ::testing::PrintToString(pathOf(found));
    fs::path expectedFile = found.containerKind == SimulatorContainerKind::app ? app : group;
    for (const auto& part : pathOf(found)) expectedFile /= part;
    EXPECT_EQ(*file, expectedFile);
  }
  const DatabaseError notFound = ErrorCase::notFound{};
  const SimulatorStoreReference refused[] = {
      {phoneID, "com.example.notes", {"Documents", "link.sqlite"}},
      {phoneID, "com.example.notes", {"Documents", "linked", "inner", "far.db"}},
      {phoneID, "com.example.notes", {"Documents", "..", "..", "A2", "Documents", "apple.db"}},
      {phoneID, "com.apple.mobilesafari", {"Documents", "apple.db"}},
      {phoneID, "com.example.notes", {"Documents", "Caches"}},
      {phoneID, "com.example.notes", {"Library", "Caches", "skipped.db"}},
      {phoneID, "com.example.missing", {"Documents", "notes.sqlite"}},
      {qv::Uuid::random(), "com.example.notes", {"Documents", "notes.sqlite"}}};
  for (const auto& reference : refused) {
    EXPECT_EQ(set().fileURL(reference).error(), notFound) << ::testing::PrintToString(reference.path);
  }
}

TEST_F(SimulatorDeviceSetTest, ListingsStopAtTheirLimitsAndWithoutSimulatorsAreEmpty) {
  EXPECT_EQ(set().stores(CancellationFlag{}), domain::SimulatorStores{});
  const auto phone = device(qv::Uuid::random(), {{"name", "Phone"}});
  const auto app = container(phone, "Data/Application", "A", "com.example.many");
  const auto first = store(app / "Documents/s0.db", 1'700'000'000);
  for (int index = 1; index < 201; ++index) {
    const auto copy = app / fmt::format("Documents/s{}.db", index);
    fs::copy_file(first, copy);
    touch(copy, 1'700'000'000 + index);
  }

  auto exact = set(50'000, 201).stores(CancellationFlag{});
  EXPECT_EQ(exact.stores.size(), 201u);
  EXPECT_FALSE(exact.truncated);
  auto cut = set().stores(CancellationFlag{});
  ASSERT_EQ(cut.stores.size(), 200u);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.stores.front().reference.path.back(), "s200.db");
  EXPECT_EQ(cut.stores.back().reference.path.back(), "s1.db");
  // The walk's budget: "Documents" itself is not counted, its entries are.
  auto spent = set(10).stores(CancellationFlag{});
  EXPECT_EQ(spent.stores.size(), 10u);
  EXPECT_TRUE(spent.truncated);
  CancellationFlag cancelled;
  cancelled.cancel();
  EXPECT_EQ(set().stores(cancelled), domain::SimulatorStores{});
}

TEST_F(SimulatorDeviceSetTest, TheServiceReadsStoresButNeverOffersThemForEditing) {
  const auto udid = qv::Uuid::random();
  const auto app = container(device(udid, {{"name", "Phone"}}), "Data/Application", "A", "com.example.app");
  const auto file = store(app / "Documents/app.db");
  execute(file,
          "WITH RECURSIVE c(x) AS (SELECT 2 UNION ALL SELECT x + 1 FROM c WHERE x < 150000)"
          " INSERT INTO t SELECT x FROM c;");
  asio::io_context context;
  SimulatorDatabaseService service(
      root(),
      concurrency::BlockingIOExecutor::make(context.get_executor(), SimulatorDatabaseService::executorLabel,
                                            SimulatorDatabaseService::executorSlots));
  const SimulatorStoreReference reference{udid, "com.example.app", {"Documents", "app.db"}};
  auto schema = concurrency::testing::runToEnd(context, service.schema(reference));
  ASSERT_TRUE(schema);
  EXPECT_FALSE(schema->editable);
  auto exported = concurrency::testing::runToEnd(context, service.export_("SELECT a FROM t", reference));
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->rows.size(), 100'000u);
  auto page = concurrency::testing::runToEnd(context, service.query("SELECT a FROM t", reference, 10'000, 0));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->rows.size(), 500u);
  EXPECT_EQ(concurrency::testing::runToEnd(
                context, service.schema({udid, "com.example.app", {"Documents", "..", "x.db"}}))
                .error(),
            DatabaseError{ErrorCase::notFound{}});
  // A request whose token is already stopped never reads.
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_EQ(concurrency::testing::runToEnd(context, service.stores(stopped.get_token())).error(),
            DatabaseError{ErrorCase::failed{"interrupted"}});
}

}  // namespace
}  // namespace qv::databases::test
