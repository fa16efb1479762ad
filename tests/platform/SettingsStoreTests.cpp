#include "platform/settings/SettingsStore.h"

#include <gtest/gtest.h>

#include "support/TemporaryFolder.h"
#include "platform/datafolder/DataFolder.h"

namespace qv::platform {
namespace {

TEST(SettingsStore, FileStoreKeepsValuesAcrossInstances) {
  test::TemporaryFolder temporary;
  auto file = temporary.path() / "prefs" / "settings.json";
  {
    FileSettingsStore store(file);
    store.set("interface.language", std::string("de"));
    store.set("AppleLanguages", std::vector<std::string>{"de"});
    store.set("diagnostics.detailed", true);
    store.set("connections.deviceLimit", std::int64_t{3});
    store.set("gone", std::string("x"));
    store.remove("gone");
  }
  FileSettingsStore reopened(file);
  EXPECT_EQ(reopened.string("interface.language"), "de");
  EXPECT_EQ(reopened.stringList("AppleLanguages"), std::vector<std::string>{"de"});
  EXPECT_EQ(reopened.boolean("diagnostics.detailed"), true);
  EXPECT_EQ(reopened.integer("connections.deviceLimit"), 3);
  EXPECT_FALSE(reopened.value("gone"));
  EXPECT_FALSE(reopened.string("diagnostics.detailed")) << "a value of another kind reads as absent";
}

// The file is replaced by every write (a new file renamed over it), so its inode tells whether one happened.
TEST(SettingsStore, SettingTheValueAlreadyHeldWritesNothing) {
  test::TemporaryFolder temporary;
  auto file = temporary.path() / "settings.json";
  FileSettingsStore(file).set("key", std::string("value"));
  auto inode = [&] { return posix::stat(file)->st_ino; };
  const auto written = inode();

  FileSettingsStore store(file);
  store.set("key", std::string("value"));
  EXPECT_EQ(inode(), written) << "the same value, read from the file";
  store.set("key", std::int64_t{1});
  const auto changed = inode();
  EXPECT_NE(changed, written) << "a value of another kind is a change";
  store.set("key", std::int64_t{1});
  EXPECT_EQ(inode(), changed) << "the same value, set before";
  EXPECT_EQ(FileSettingsStore(file).integer("key"), 1);
}

TEST(SettingsStore, DamagedFileIsSetAsideNotLost) {
  test::TemporaryFolder temporary;
  auto file = temporary.path() / "settings.json";
  ASSERT_TRUE(writeFileAtomically(file, std::string_view("{not json")));
  FileSettingsStore store(file);
  EXPECT_FALSE(store.value("anything"));
  store.set("key", std::string("value"));
  EXPECT_EQ(posix::readWholeFile(temporary.path() / "settings.json.damaged"), "{not json");
  EXPECT_EQ(FileSettingsStore(file).string("key"), "value");
}

TEST(SettingsStore, SuitesAreSeparateFilesAndNamesArePlain) {
  test::TemporaryFolder temporary;
  FileSettingsSuites suites(temporary.path());
  suites.standard()->set("k", std::string("standard"));
  auto group = suites.suite("group.com.korvell.quorvantel");
  ASSERT_TRUE(group);
  group->set("k", std::string("group"));
  EXPECT_EQ(suites.standard()->string("k"), "standard");
  EXPECT_EQ(suites.suite("group.com.korvell.quorvantel").get(), group.get()) << "opened once and shared";
  EXPECT_TRUE(std::filesystem::exists(temporary.path() / "settings.group.com.korvell.quorvantel.json"));
  for (std::string_view bad : {"", "../escape", "a/b", ".hidden", "sp ace"})
    EXPECT_FALSE(suites.suite(bad)) << bad;
}

}  // namespace
}  // namespace qv::platform
