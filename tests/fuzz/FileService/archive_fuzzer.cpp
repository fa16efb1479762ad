// Feeds arbitrary bytes to the archive reader as an archive file: it is listed, unpacked into a fresh
// staging folder under a small budget and one entry is extracted. Nothing may crash, and nothing may
// appear beside the staging folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FileService/ArchiveReader.h"
#include "FileService/NodeOperations.h"

namespace {

using namespace qv::files;

struct World {
  std::filesystem::path base;
  std::shared_ptr<const RootFolder> root;

  World() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-fuzz-archive-XXXXXX").string();
    base = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(base / "root");
    root = *RootFolder::open(base / "root");
  }
};

std::size_t entriesIn(const std::filesystem::path& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  {
    std::ofstream out(world.base / "root" / "input", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const FileLocation archive{world.root, {"input"}};
  const FileLocation stage{world.root, {"stage"}};
  auto index = ArchiveReader::index(archive, 1000);
  // Bytes that no format reads cost nothing more: only archives are unpacked.
  if (!index) return 0;
  for (const auto& [folder, entries] : index->folders)
    for (const auto& entry : entries)
      if (entry.components.empty() || entry.name().empty()) std::abort();
  std::filesystem::create_directories(world.base / "root" / "stage");
  (void)ArchiveReader::extract(archive, stage, 1 << 20, [](std::int64_t) { return true; });
  (void)ArchiveReader::extractEntry({"a"}, archive, FileLocation{world.root, {"entry"}}, 1 << 20);
  // Only the input, the staging folder and the single entry may exist beside each other.
  if (entriesIn(world.base) != 1 || entriesIn(world.base / "root") > 3) std::abort();
  NodeOperations{}.discard(stage);
  NodeOperations{}.discard(FileLocation{world.root, {"entry"}});
  return 0;
}
