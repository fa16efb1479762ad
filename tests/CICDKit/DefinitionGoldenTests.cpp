// Golden cases of the YAML outline and the definition readers: each <name>.yml under tests/CICDKit/golden
// has its expected reading beside it. QV_UPDATE_GOLDEN=1 writes the readings instead of comparing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "CICDKit/PipelineDefinitionReader.h"
#include "CICDKit/YAMLOutline.h"
#include "FileTestSupport.h"
#include "core/Coder.h"

namespace qv::cicd {
namespace {

std::filesystem::path goldenFolder(std::string_view area) {
  const char* source = std::getenv("QV_SOURCE_DIR");
  return std::filesystem::path(source ? source : ".") / "tests/CICDKit/golden" / area;
}

std::string json(const qv::Json& value) {
  return value.dump(2) + "\n";
}

// Compares (or, with QV_UPDATE_GOLDEN, writes) the reading of every case of an area.
void checkArea(std::string_view area, std::string_view extension,
               const std::function<std::string(std::string_view)>& read) {
  const auto folder = goldenFolder(area);
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  const bool update = std::getenv("QV_UPDATE_GOLDEN") != nullptr;
  std::size_t cases = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".yml") continue;
    ++cases;
    const auto expectedFile = std::filesystem::path(entry.path()).replace_extension(extension);
    const auto reading = read(readFile(entry.path()));
    if (update) {
      std::ofstream(expectedFile, std::ios::binary) << reading;
      continue;
    }
    ASSERT_TRUE(std::filesystem::exists(expectedFile)) << expectedFile;
    EXPECT_EQ(reading, readFile(expectedFile)) << entry.path().filename();
  }
  EXPECT_GT(cases, 0u);
}

TEST(DefinitionGolden, Outline) {
  checkArea("outline", ".txt",
            [](std::string_view text) { return YAMLOutline::describe(YAMLOutline(text).root()); });
}

TEST(DefinitionGolden, GitHubWorkflows) {
  checkArea("github", ".json", [](std::string_view text) {
    const auto definition = gitHubDefinition(text);
    qv::Json out = qv::Json::object();
    out["allowsManualDispatch"] = definition.allowsManualDispatch;
    out["inputs"] = qv::encode(definition.inputs).value();
    return json(out);
  });
}

TEST(DefinitionGolden, GitLabInputs) {
  checkArea("gitlab", ".json",
            [](std::string_view text) { return json(qv::encode(gitLabInputs(text)).value()); });
}

TEST(YAMLOutline, DeepNestingStopsAtTheLimit) {
  std::string text;
  for (std::size_t level = 0; level < 10'000; ++level) text += std::string(level, ' ') + "k:\n";
  const YAMLOutline outline(text);
  std::size_t depth = 0;
  for (const YAMLNode* node = &outline.root(); node->kind == YAMLNode::Kind::mapping && !node->pairs.empty();
       node = &node->pairs.front().value)
    ++depth;
  EXPECT_EQ(depth, YAMLOutline::depthLimit);
}

TEST(YAMLOutline, LookupsTakeTheFirstOccurrence) {
  const YAMLOutline outline("a:\n  b: 1\n  b: 2\n  c: [x]\nd: 3\n");
  EXPECT_EQ(outline.root().node({"a", "b"})->text, "1");
  EXPECT_EQ(outline.root().node({"a", "b", "c"}), nullptr);
  EXPECT_EQ(outline.root().node({}), &outline.root());
  EXPECT_EQ(YAMLOutline::scalar("c", outline.root().node({"a"})->pairs), std::nullopt);
  EXPECT_EQ(YAMLOutline::scalar("d", outline.root().pairs), "3");
}

}  // namespace
}  // namespace qv::cicd
