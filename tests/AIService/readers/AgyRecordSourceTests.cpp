// The Antigravity record source over step databases the test writes: steps handed on when new or changed
// and again after a deletion, the payload fields each step type keeps, a locked database read through its
// fallback, and subagents followed through their descriptors and databases.
#include "AIService/readers/AgyRecordReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "AIService/readers/AgyRecordFixtures.h"
#include "AIService/readers/RecordFixtures.h"
#include "support/TemporaryFolder.h"

namespace qv::ai {
namespace {

using namespace testing;
using nlohmann::json;
namespace fs = std::filesystem;

std::vector<json> parsed(const std::vector<std::string>& lines) {
  std::vector<json> objects;
  for (const auto& line : lines) objects.push_back(json::parse(line));
  return objects;
}

std::vector<std::pair<std::int64_t, std::int64_t>> indexAndStatus(const std::vector<std::string>& lines) {
  std::vector<std::pair<std::int64_t, std::int64_t>> steps;
  for (const auto& line : parsed(lines)) steps.emplace_back(line.value("idx", -1), line.value("status", -1));
  return steps;
}

using Steps = std::vector<std::pair<std::int64_t, std::int64_t>>;

TEST(AgyRecordSourceTest, StepsComeWhenNewOrChangedAndAllAgainAfterADeletion) {
  qv::test::TemporaryFolder home;
  const auto tool = agyFolder(home.path());
  AgyRecord format;
  ConversationProcess process{1, {1}, "/home/dev/shop", {{"HOME", home.path().string()}}};
  EXPECT_EQ(format.recordURL("c1", process), std::nullopt);
  AgyDatabase database(tool, "c1");
  ASSERT_EQ(format.recordURL("c1", process), database.file());
  EXPECT_EQ(format.recordURL("../conversations/c1", process), std::nullopt);

  database.step(2, 15, 1, AgyPayload::planner("Looking"));
  database.step(1, 14, 0, AgyPayload::userInput("Fix the build"));
  database.step(3, 132, 3, AgyPayload::output("ok"));
  auto source = format.makeSource(database.file(), "c1");
  auto first = source->readNewLines();
  EXPECT_FALSE(first.restarted);
  EXPECT_EQ(indexAndStatus(first.lines), (Steps{{1, 0}, {2, 1}, {3, 3}}));
  EXPECT_EQ(source->readNewLines().lines, std::vector<std::string>{});

  database.step(2, 15, 3, AgyPayload::planner("Looking"));
  EXPECT_EQ(indexAndStatus(source->readNewLines().lines), (Steps{{2, 3}}));
  database.step(3, 132, 3, AgyPayload::output("ok, and more"));
  EXPECT_EQ(indexAndStatus(source->readNewLines().lines), (Steps{{3, 3}}));

  database.run("DELETE FROM steps WHERE idx = 2");
  auto rewound = source->readNewLines();
  EXPECT_TRUE(rewound.restarted);
  EXPECT_EQ(indexAndStatus(rewound.lines), (Steps{{1, 0}, {3, 3}}));
  database.run("DELETE FROM steps");
  auto emptied = source->readNewLines();
  EXPECT_TRUE(emptied.restarted);
  EXPECT_TRUE(emptied.lines.empty());
  EXPECT_FALSE(source->readNewLines().restarted);
}

TEST(AgyRecordSourceTest, EachStepTypeKeepsItsFields) {
  qv::test::TemporaryFolder home;
  AgyDatabase database(agyFolder(home.path()), "c1");
  const std::string png = "\x89PNG";
  database.step(1, 14, 0, AgyPayload::userInput("See", {AgyPayload::media("application/pdf", "%PDF"), AgyPayload::media("image/png", png),
                                                        AgyPayload::media("image/png", "")}));
  database.step(2, 14, 0, AgyPayload::userInput("Only a PDF", {AgyPayload::media("application/pdf", "%PDF")}));
  database.step(3, 15, 3, ProtobufWriter().message(20, ProtobufWriter().text(1, "Plan").message(7, ProtobufWriter().text(2, "list_dir"))));
  database.step(4, 15, 3, AgyPayload::time(1'760'000'000, 250'000'000).message(20, ProtobufWriter().text(1, "\xff\xfe")));
  database.step(5, 101, 3, ProtobufWriter().message(114, ProtobufWriter().message(4, ProtobufWriter().text(3, "worker-1"))));
  database.step(6, 101, 3, ProtobufWriter().message(114, ProtobufWriter().varint(1, 9)));
  const auto command = [](ProtobufWriter result) {
    return ProtobufWriter().message(2, ProtobufWriter().text(1, "ran").message(3, ProtobufWriter().message(10, ProtobufWriter().message(3, result))));
  };
  database.step(7, 132, 3, ProtobufWriter()
                               .message(140, command(ProtobufWriter().text(4, "built")).message(1, ProtobufWriter().text(1, "CommandLine").text(2, "make"))
                                                 .message(1, ProtobufWriter().text(2, "nameless"))
                                                 .message(1, ProtobufWriter().text(1, "Cwd")))
                               .message(31, ProtobufWriter().text(2, "")));
  database.step(8, 132, 4, ProtobufWriter().message(140, command(ProtobufWriter().varint(3, static_cast<std::uint64_t>(-2)))).message(31, ProtobufWriter().text(2, "boom")));
  database.step(9, 132, 3, AgyPayload::output("plain"));
  // A payload cut inside its second field: the first still counts.
  database.step(10, 99, 3, AgyPayload::time(1'760'000'010, 0).append({0xA2, 0x01, 0x40, 0x01}));

  auto source = AgyRecord().makeSource(database.file(), "c1");
  const auto lines = parsed(source->readNewLines().lines);
  const auto base = [](std::int64_t idx, int type, int status) {
    return json{{"conversation", "c1"}, {"idx", idx}, {"type", type}, {"status", status}};
  };
  auto expected = std::vector<json>{
      base(1, 14, 0), base(2, 14, 0), base(3, 15, 3), base(4, 15, 3), base(5, 101, 3), base(6, 101, 3),
      base(7, 132, 3), base(8, 132, 4), base(9, 132, 3), base(10, 99, 3)};
  expected[0].update({{"at", 1'760'000'000.0}, {"text", "See"}, {"images", {{{"mimeType", "image/png"}, {"data", "iVBORw=="}}}}});
  expected[1].update({{"at", 1'760'000'000.0}, {"text", "Only a PDF"}});
  expected[2].update({{"text", "Plan"}, {"calls", {{{"id", ""}, {"name", "list_dir"}, {"args", ""}}}}});
  expected[3].update({{"at", 1'760'000'000.25}});
  expected[4].update({{"message", {{"sender", "worker-1"}}}});
  expected[6].update({{"args", {{"CommandLine", "make"}, {"Cwd", ""}}}, {"output", "ran"}, {"commandOutput", "built"}, {"exitCode", 0}});
  expected[7].update({{"output", "ran"}, {"exitCode", -2}, {"error", "boom"}});
  expected[8].update({{"at", 1'760'000'002.0}, {"output", "plain"}});
  expected[9].update({{"at", 1'760'000'010.0}});
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t index = 0; index < lines.size(); ++index) EXPECT_EQ(lines[index], expected[index]) << index;
}

TEST(AgyRecordSourceTest, ALockedDatabaseIsReadThroughItsFallbackWhateverItsName) {
  qv::test::TemporaryFolder home;
  const auto tool = agyFolder(home.path());
  // A name that, unescaped in a URI, would end the path early or name another file.
  const std::string name = "c?immutable=0#x%41";
  auto source = AgyRecord().makeSource(tool / "conversations" / (name + ".db"), name);
  EXPECT_TRUE(source->readNewLines().lines.empty());

  AgyDatabase database(tool, name);
  database.step(1, 14, 0, AgyPayload::userInput("Hello"));
  database.run("BEGIN EXCLUSIVE");
  auto read = source->readNewLines();
  database.run("COMMIT");
  EXPECT_FALSE(read.restarted);
  EXPECT_EQ(indexAndStatus(read.lines), (Steps{{1, 0}}));
  EXPECT_TRUE(source->readNewLines().lines.empty());
}

TEST(AgyRecordSourceTest, SubagentsComeWithTheirDescriptorsBetweenOwnerMarkers) {
  qv::test::TemporaryFolder home;
  const auto tool = agyFolder(home.path());
  AgyDatabase main(tool, "c1");
  main.step(1, 14, 0, AgyPayload::userInput("Review it"));
  writeDescriptor(tool, "c1", "b.json", descriptor("sub-1", "RUNNING", "reviewer"));
  writeDescriptor(tool, "c1", "a.json", json{{"state", "RUNNING"}}.dump());
  writeDescriptor(tool, "c1", "c.json", descriptor("../conversations/c1", "RUNNING", "x"));
  writeDescriptor(tool, "c1", "d.txt", descriptor("sub-2", "RUNNING", "x"));
  writeDescriptor(tool, "c1", "e.json", "{}");
  auto source = AgyRecord().makeSource(main.file(), "c1");
  const json described = {{"type", "quorvantel_agy_subagent"}, {"id", "sub-1"}, {"state", "RUNNING"}, {"role", "reviewer"}};
  auto first = parsed(source->readNewLines().lines);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1], described);

  writeDescriptor(tool, "c1", "b.json", descriptor("sub-1", "RUNNING", "reviewer"));
  EXPECT_TRUE(source->readNewLines().lines.empty());

  AgyDatabase subagent(tool, "sub-1");
  subagent.step(1, 15, 3, AgyPayload::planner("", {AgyPayload::call("k1", "view_file", {{"Path", "README.md"}})}));
  auto owned = parsed(source->readNewLines().lines);
  ASSERT_EQ(owned.size(), 3u);
  EXPECT_EQ(owned[0], (json{{"type", "quorvantel_record_owner"}, {"owner", "sub-1"}}));
  EXPECT_EQ(owned[1]["conversation"], "sub-1");
  EXPECT_EQ(owned[2], (json{{"type", "quorvantel_record_owner"}}));

  writeDescriptor(tool, "c1", "b.json", descriptor("sub-1", "DONE", "reviewer"));
  auto changed = parsed(source->readNewLines().lines);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["state"], "DONE");

  // After the main conversation starts again, its reader is new: the subagent's steps come again too.
  main.run("DELETE FROM steps");
  main.step(2, 14, 0, AgyPayload::userInput("Again"));
  auto restarted = source->readNewLines();
  EXPECT_TRUE(restarted.restarted);
  auto again = parsed(restarted.lines);
  ASSERT_EQ(again.size(), 5u);
  EXPECT_EQ(again[0]["idx"], 2);
  EXPECT_EQ(again[1]["type"], "quorvantel_agy_subagent");
  EXPECT_EQ(again[3]["conversation"], "sub-1");
}

}  // namespace
}  // namespace qv::ai
