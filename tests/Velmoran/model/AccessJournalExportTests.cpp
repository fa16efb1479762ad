// The journal export: its columns, and cells that cannot break a row or run as a spreadsheet formula.
#include <gtest/gtest.h>

#include "AgentCore/OperationNaming.h"
#include "Velmoran/model/AccessJournalExport.h"

namespace qv::app {
namespace {

using agent::AccessOutcomeCase::denied;
using agent::AccessOutcomeCase::failed;
using agent::AccessOutcomeCase::succeeded;
using agent::AccessOutcomeCase::unsupported;

constexpr std::string_view workspaceText = "6F9619FF-8B86-D011-B42D-00CF4FC964FF";
const std::string header = "Time\tDevice\tOperation\tOutcome\tFrom\tSubject\tRepeats";

agent::AccessRecord record(std::uint16_t operation, agent::AccessOutcome outcome,
                           std::optional<agent::AccessSubject> subject = std::nullopt) {
  agent::AccessRecord made;
  made.occurredAt = timestampFromMicroseconds(1'000'000);
  made.operation = wire::MessageType{operation};
  made.outcome = std::move(outcome);
  made.subject = std::move(subject);
  return made;
}

std::string exportOf(const std::vector<agent::AccessRecord>& records) {
  const WorkspaceNames names = {{std::string(workspaceText), "Project"}};
  return accessJournalExportText(records, names, [](Timestamp at) { return "t" + std::to_string(floorSeconds(at)); });
}

TEST(AccessJournalExport, NoRecordsGiveTheHeaderAlone) { EXPECT_EQ(exportOf({}), header); }

TEST(AccessJournalExport, ColumnsOfEachRecord) {
  auto named = record(0x0301, succeeded{}, agent::AccessSubject{.workspace = std::string(workspaceText), .path = "src/main.cpp"});
  named.deviceName = "Anna's phone";
  named.repeats = 3;
  auto byId = record(0x0201, failed{"SESSION_NOT_FOUND"}, agent::AccessSubject{.reference = "0F1E2D3C-0000-4000-8000-000000000001"});
  byId.device = domain::DeviceID{"D0D2Q92BQBNEEKMPDE4E60Z7G4"};
  auto unknownCode = record(0x0201, failed{"NO_SUCH_CODE"});
  auto shared = record(0x0308, succeeded{},
                       agent::AccessSubject{.workspace = "12345678-unknown", .path = "a.txt", .detail = "com.apple.UIKit.activity.Mail",
                                            .bytes = 1500, .kind = "shared"});
  auto stated = record(0xFF05, succeeded{},
                       agent::AccessSubject{.location = domain::DeviceLocation{48.8566, 2.35222, 12.5, std::nullopt}});
  stated.provenance = agent::AccessProvenance::claimed;
  auto copyReport = record(0x0308, denied{});
  auto unknownOperation = record(0x7777, unsupported{}, agent::AccessSubject{.detail = "42", .kind = "removedAll"});

  const std::string expected =
      header + "\n" +
      "t1\tAnna's phone\tFile read\tdone\tobserved\tProject \u203A src/main.cpp\t3\n" +
      "t1\tD0D2Q92BQBNEEKMPDE4E60Z7G4\tTerminal session opened\terror: the session is already closed (SESSION_NOT_FOUND)"
      "\tobserved\t0F1E2D3C-0000-4000-8000-000000000001\t1\n" +
      "t1\tagent\tTerminal session opened\terror: this computer could not do it (NO_SUCH_CODE)\tobserved\t\t1\n" +
      "t1\tagent\tA copy was sent to another app\tdone\tobserved\t12345678 \u203A a.txt \u00B7 \u2192 Mail \u00B7 2 KB\t1\n" +
      "t1\tagent\t" + agent::OperationNaming::title(wire::MessageType{0xFF05}) +
      "\tdone\tas the device said\t48.85660, 2.35222 \u00B113 m\t1\n" +
      "t1\tagent\tA report about a copy on the device\trefused: no right\tobserved\t\t1\n" +
      "t1\tagent\tOperation 0x7777\tthe operation is unknown\tobserved\t42 items\t1";
  EXPECT_EQ(exportOf({named, byId, unknownCode, shared, stated, copyReport, unknownOperation}), expected);
}

TEST(AccessJournalExport, DeviceTextsCannotSplitRowsOrRunAsFormulas) {
  auto hostile = record(0x0301, succeeded{}, agent::AccessSubject{.path = "-cmd|' /C calc'!A0"});
  hostile.deviceName = "Phone\twith\ntabs and \"quotes\"";
  auto formula = record(0x0301, succeeded{}, agent::AccessSubject{.path = "notes\r\n=1+1"});
  formula.deviceName = "=HYPERLINK(\"http://example.invalid\")";
  auto exported = exportOf({hostile, formula});
  EXPECT_EQ(exported,
            header + "\n" +
                "t1\t\"Phone\twith\ntabs and \"\"quotes\"\"\"\tFile read\tdone\tobserved\t'-cmd|' /C calc'!A0\t1\n" +
                "t1\t\"'=HYPERLINK(\"\"http://example.invalid\"\")\"\tFile read\tdone\tobserved\t\"notes\r\n=1+1\"\t1");
}

TEST(AccessJournalExport, Cells) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"=1+2", "'=1+2"},
      {"+1", "'+1"},
      {"-1", "'-1"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"a=b", "a=b"},
      {"a\tb", "\"a\tb\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\n=x", "\"\n=x\""},
      {"=a\tb", "\"'=a\tb\""},
      // A leading tab or carriage return is read past by a spreadsheet: neutralised as well.
      {"\t=1+1", "\"'\t=1+1\""},
      {"\r=1+1", "\"'\r=1+1\""},
  };
  for (const auto& [text, cell] : cases) EXPECT_EQ(exportCell(text), cell) << text;
}

TEST(AccessJournalExport, FileSizes) {
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, "Zero KB"},        {1, "1 byte"},        {999, "999 bytes"},   {1000, "1 KB"},
      {1500, "2 KB"},        {999'499, "999 KB"},  {999'500, "1 MB"},    {1'550'000, "1.6 MB"},
      {2'250'000'000, "2.25 GB"}, {-2048, "-2 KB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(fileByteCountText(bytes), text) << bytes;
}

}  // namespace
}  // namespace qv::app
