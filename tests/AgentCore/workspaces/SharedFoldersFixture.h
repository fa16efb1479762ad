// Real folders in a temporary place and a registry over them, for tests of the services that use it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "AgentCore/workspaces/FolderBookmarks.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "support/QuicLoopback.h"
#include "support/TemporaryFolder.h"

namespace qv::agent::testing {

class SharedFoldersFixture : public ::testing::Test {
 protected:
  // A folder made under the temporary place, by its canonical path.
  std::filesystem::path folder(const std::string& name) const {
    auto path = std::filesystem::canonical(temporary.path()) / name;
    std::filesystem::create_directories(path);
    return path;
  }

  qv::test::TemporaryFolder temporary;
  qv::testing::BackgroundContext io;
  std::shared_ptr<WorkspaceRegistry> registry = std::make_shared<WorkspaceRegistry>(
      std::make_shared<files::InMemoryWorkspaceStorage>(), std::make_shared<FolderBookmarks>(),
      std::make_shared<files::SystemFileSystem>());
};

}  // namespace qv::agent::testing
