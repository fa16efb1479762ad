// A real temporary tree with a workspace root folder opened on it, and helpers to make its items.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FileService/RootFolder.h"
#include "support/TemporaryFolder.h"

namespace qv::files::test {

class FileServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(rootPath());
    auto opened = RootFolder::open(rootPath());
    ASSERT_TRUE(opened);
    root_ = *opened;
  }

  // The workspace root; the temporary folder around it plays "outside the workspace".
  std::filesystem::path rootPath() const { return temporary_.path() / "root"; }
  std::filesystem::path outsidePath() const { return temporary_.path(); }

  FileLocation at(std::vector<std::string> components) const { return FileLocation{root_, std::move(components)}; }

  void writeFile(const std::filesystem::path& path, std::string_view bytes) const {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string readFile(const std::filesystem::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Names in a folder, for "nothing left behind" checks.
  std::vector<std::string> namesIn(const std::filesystem::path& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::shared_ptr<const RootFolder> root_;

 private:
  qv::test::TemporaryFolder temporary_;
};

}  // namespace qv::files::test
