// The user's standard folders and their roles.
#include <gtest/gtest.h>

#include "FileService/SystemFolders.h"
#include "FileServiceFixture.h"

namespace qv::files::test {
namespace {

using domain::FolderRole;

TEST_F(FileServiceTest, SystemFoldersRecogniseExactlyTheConfiguredFolders) {
  const auto home = outsidePath() / "home";
  std::filesystem::create_directories(home / "Documents" / "inner");
  std::filesystem::create_directories(home / "Downloads");
  std::filesystem::create_directories(home / "Bilder");
  std::filesystem::create_symlink(home / "Downloads", outsidePath() / "downloads-link");
  writeFile(home / ".config" / "user-dirs.dirs",
            "# written by xdg-user-dirs-update\n"
            "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
            "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
            "XDG_PICTURES_DIR=\"" + (home / "Bilder").string() + "\"\n"
            "XDG_MUSIC_DIR=\"$HOME/\"\n");
  const auto folders = SystemFolders::make({home, home / ".config", home / ".local/share"});
  const struct {
    std::filesystem::path folder;
    std::optional<FolderRole> role;
  } cases[] = {
      {home, FolderRole::home},
      {home / "Documents", FolderRole::documents},
      {home / "Documents/", FolderRole::documents},
      {home / "Documents" / "inner" / "..", FolderRole::documents},
      {home / "Documents" / "inner", std::nullopt},
      {outsidePath() / "downloads-link", FolderRole::downloads},
      {home / "Bilder", FolderRole::pictures},
      {home / "Desktop", FolderRole::desktop},
      {"/usr/share/applications", FolderRole::applications},
      {outsidePath(), std::nullopt},
  };
  for (const auto& row : cases) EXPECT_EQ(folders.role(row.folder), row.role) << row.folder;
}

}  // namespace
}  // namespace qv::files::test
