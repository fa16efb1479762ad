#include <gtest/gtest.h>

#include "AgentCore/JournalPrinting.h"
#include "AgentCore/TimeTestSupport.h"
#include "AgentCore/journal/AccessRecord.h"
#include "AgentCore/journal/FoldedSearch.h"
#include "core/Coder.h"

namespace qv::agent {
namespace {

using Outcome = AccessOutcome;
namespace Case = AccessOutcomeCase;

AccessRecord recordOf(MessageType operation, Outcome outcome = Case::succeeded{},
                      std::optional<AccessSubject> subject = std::nullopt) {
  return AccessRecord{7, at(1000), at(1000), DeviceID{"phone"}, "Phone", operation, std::move(outcome),
                      std::move(subject), 1, AccessProvenance::observed};
}

std::string encoded(const AccessRecord& record) {
  return *encodeText(record, CodingContext::seconds());
}

std::optional<AccessRecord> decoded(std::string_view line) {
  auto record = decodeText<AccessRecord>(line, CodingContext::seconds());
  if (!record) return std::nullopt;
  return *record;
}

TEST(AccessRecordTest, JournalOwnOperationNumbersAndHousekeepingSetArePinned) {
  EXPECT_EQ(JournalMessageType::deviceConnected.rawValue, 0xFF01);
  EXPECT_EQ(JournalMessageType::deviceDisconnected.rawValue, 0xFF02);
  EXPECT_EQ(JournalMessageType::journalTurnedOn.rawValue, 0xFF03);
  EXPECT_EQ(JournalMessageType::journalTurnedOff.rawValue, 0xFF04);
  EXPECT_EQ(JournalMessageType::locationStated.rawValue, 0xFF05);
  for (auto own : {JournalMessageType::deviceConnected, JournalMessageType::locationStated}) {
    EXPECT_FALSE(own.domain());
    EXPECT_FALSE(isHousekeeping(own));
  }
  const std::uint16_t housekeeping[] = {0x0004, 0x001A, 0x0808, 0x0804, 0x0802, 0x0806, 0x0807, 0x0005, 0x0015,
                                        0x0208, 0x0607, 0x0707, 0x0805, 0x0014, 0x0100, 0x0200, 0x0700, 0x0701,
                                        0x0708, 0x0603, 0x050B, 0x0800, 0x0803, 0x0903, 0x0B05, 0x0205};
  int count = 0;
  for (std::uint32_t number = 0; number <= 0xFFFF; ++number)
    if (isHousekeeping(MessageType{static_cast<std::uint16_t>(number)})) ++count;
  EXPECT_EQ(count, 26);
  for (auto number : housekeeping) EXPECT_TRUE(isHousekeeping(MessageType{number})) << number;
}

TEST(AccessRecordTest, SubjectIsEmptyOnlyWithEveryFieldAbsent) {
  EXPECT_TRUE(AccessSubject{}.isEmpty());
  EXPECT_FALSE(AccessSubject{.bytes = 0}.isEmpty());
  EXPECT_FALSE(AccessSubject{.location = domain::DeviceLocation{}}.isEmpty());
}

TEST(AccessRecordTest, WritesOnlyPresentKeysAndOutcomeAsSingleKeyObject) {
  AccessRecord bare{3, at(10.5), at(12), std::nullopt, std::nullopt, JournalMessageType::deviceConnected,
                    Case::failed{"OUTSIDE_WORKSPACE"}, std::nullopt, 2, AccessProvenance::claimed};
  EXPECT_EQ(encoded(bare),
            R"({"sequence":3,"occurredAt":10.5,"lastOccurredAt":12.0,"operation":65281,)"
            R"("outcome":{"failed":{"code":"OUTSIDE_WORKSPACE"}},"repeats":2,"provenance":"claimed"})");
  auto full = recordOf(MessageType::writeFile, Case::denied{},
                       AccessSubject{.workspace = "W", .bytes = 5, .location = domain::DeviceLocation{1, 2, std::nullopt, std::nullopt}});
  EXPECT_EQ(encoded(full),
            R"({"sequence":7,"occurredAt":1000.0,"lastOccurredAt":1000.0,"device":{"rawValue":"phone"},)"
            R"("deviceName":"Phone","operation":770,"outcome":{"denied":{}},)"
            R"("subject":{"workspace":"W","bytes":5,"location":{"latitude":1.0,"longitude":2.0}},)"
            R"("repeats":1,"provenance":"observed"})");
  EXPECT_EQ(decoded(encoded(full)), full);
  EXPECT_EQ(decoded(encoded(bare)), bare);
}

TEST(AccessRecordTest, ReadingFillsMissingKeysAndRefusesBrokenOnes) {
  auto minimal = decoded(R"({"sequence":4,"occurredAt":5,"operation":256,"outcome":{"succeeded":{}},"extra":1})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->lastOccurredAt, minimal->occurredAt);
  EXPECT_EQ(minimal->repeats, 1);
  EXPECT_EQ(minimal->provenance, AccessProvenance::observed);
  EXPECT_FALSE(minimal->device);
  EXPECT_FALSE(minimal->subject);
  auto failed = decoded(R"({"sequence":4,"occurredAt":5,"operation":256,"outcome":{"failed":{"code":"X"},"y":1}})");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->outcome, Outcome(Case::failed{"X"}));
  EXPECT_EQ(decoded(R"({"sequence":4,"occurredAt":5,"operation":256,"outcome":{"succeeded":{}},"subject":{}})")
                ->subject,
            std::nullopt);

  const char* unreadable[] = {
      R"({"occurredAt":5,"operation":256,"outcome":{"succeeded":{}}})",
      R"({"sequence":4,"operation":256,"outcome":{"succeeded":{}}})",
      R"({"sequence":4,"occurredAt":5,"outcome":{"succeeded":{}}})",
      R"({"sequence":4,"occurredAt":5,"operation":256})",
      R"({"sequence":4,"occurredAt":5,"operation":256,"outcome":null})",
      R"({"sequence":4,"occurredAt":5,"operation":256,"outcome":{}})",
      R"({"sequence":4,"occurredAt":5,"operation":256,"outcome":{"succeeded":{},"denied":{}}})",
      R"({"sequence":4,"occurredAt":5,"operation":256,"outcome":{"failed":{}}})",
      R"({"sequence":4,"occurredAt":5,"operation":256,"outcome":{"failed":{"code":3}}})",
      R"({"sequence":4,"occurredAt":5,"operation":70000,"outcome":{"succeeded":{}}})",
      "not json",
      "",
  };
  for (const char* line : unreadable) EXPECT_FALSE(decoded(line)) << line;
  auto twoCases = decodeText<AccessRecord>(
      R"({"sequence":4,"occurredAt":5,"operation":256,"outcome":{"succeeded":{},"denied":{}}})",
      CodingContext::seconds());
  EXPECT_EQ(twoCases.error().message, "Invalid number of keys found, expected one.");
}

TEST(AccessRecordTest, CoalescingComparesDeviceOperationOutcomeSubjectAndProvenance) {
  const auto base = recordOf(MessageType::readFile, Case::failed{"A"}, AccessSubject{.path = "p", .bytes = 1});
  auto differing = [&](auto change) {
    auto other = base;
    change(other);
    return base.coalesces(other);
  };
  EXPECT_TRUE(differing([](AccessRecord& r) { r.deviceName = "Other"; }));
  EXPECT_TRUE(differing([](AccessRecord& r) { r.occurredAt = r.lastOccurredAt = at(99); }));
  EXPECT_TRUE(differing([](AccessRecord& r) { r.sequence = 99, r.repeats = 5; }));
  EXPECT_FALSE(differing([](AccessRecord& r) { r.provenance = AccessProvenance::claimed; }));
  EXPECT_FALSE(differing([](AccessRecord& r) { r.subject->bytes = 2; }));
  EXPECT_FALSE(differing([](AccessRecord& r) { r.subject.reset(); }));
  EXPECT_FALSE(differing([](AccessRecord& r) { r.outcome = Case::failed{"B"}; }));
  EXPECT_FALSE(differing([](AccessRecord& r) { r.device = DeviceID{"tablet"}; }));
  EXPECT_FALSE(differing([](AccessRecord& r) { r.device.reset(); }));
  EXPECT_FALSE(differing([](AccessRecord& r) { r.operation = MessageType::writeFile; }));
}

TEST(AccessRecordTest, HousekeepingAndNotableFailures) {
  struct Row {
    MessageType operation;
    Outcome outcome;
    bool housekeeping;
    bool notable;
  };
  const Row rows[] = {
      {MessageType::listWorkspaces, Case::succeeded{}, true, false},
      {MessageType::listWorkspaces, Case::failed{"X"}, true, false},
      {MessageType::listWorkspaces, Case::denied{}, false, false},
      {MessageType::listWorkspaces, Case::unsupported{}, false, false},
      {MessageType::writeFile, Case::failed{"X"}, false, true},
      {MessageType::writeFile, Case::succeeded{}, false, false},
  };
  for (const auto& row : rows) {
    auto record = recordOf(row.operation, row.outcome);
    EXPECT_EQ(record.isHousekeeping(), row.housekeeping) << row.operation.rawValue;
    EXPECT_EQ(record.isNotableFailure(), row.notable) << row.operation.rawValue;
  }
}

TEST(AccessRecordTest, QueryMatchingRule) {
  auto withSubject = recordOf(MessageType::readFile, Case::succeeded{},
                              AccessSubject{.path = "src/docs/a.md", .kind = "Docs"});
  auto named = recordOf(MessageType::writeFile);
  named.deviceName = "DOCS phone";
  auto kindOnly = recordOf(MessageType::readFile, Case::succeeded{}, AccessSubject{.kind = "docs"});
  kindOnly.deviceName = "Phone";
  auto own = recordOf(JournalMessageType::journalTurnedOff);
  own.device.reset();
  auto list = recordOf(MessageType::listWorkspaces);
  auto deniedList = recordOf(MessageType::listWorkspaces, Case::denied{});
  auto folded = recordOf(MessageType::readFile);
  folded.occurredAt = at(100);
  folded.lastOccurredAt = at(200);

  auto query = [](auto change) {
    AccessQuery query{std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, 500};
    change(query);
    return query;
  };
  struct Row {
    const char* name;
    AccessQuery query;
    const AccessRecord& record;
    bool matches;
  };
  const Row rows[] = {
      {"text in path", query([](AccessQuery& q) { q.text = "Docs"; }), withSubject, true},
      {"text in device name", query([](AccessQuery& q) { q.text = "Docs"; }), named, true},
      {"text only in kind", query([](AccessQuery& q) { q.text = "Docs"; }), kindOnly, false},
      {"empty text", query([](AccessQuery& q) { q.text = ""; }), kindOnly, true},
      {"untrimmed text", query([](AccessQuery& q) { q.text = " docs"; }), named, false},
      {"domain leaves own records out", query([](AccessQuery& q) { q.domain = wire::ServiceDomain::control; }), own,
       false},
      {"domain of the operation", query([](AccessQuery& q) { q.domain = wire::ServiceDomain::files; }), withSubject,
       true},
      {"other domain", query([](AccessQuery& q) { q.domain = wire::ServiceDomain::git; }), withSubject, false},
      {"device filter, no device", query([](AccessQuery& q) { q.device = DeviceID{"phone"}; }), own, false},
      {"device filter, same", query([](AccessQuery& q) { q.device = DeviceID{"phone"}; }), named, true},
      {"device filter, other", query([](AccessQuery& q) { q.device = DeviceID{"tablet"}; }), named, false},
      {"since at last occurrence", query([](AccessQuery& q) { q.since = at(200); }), folded, true},
      {"since inside a folded record", query([](AccessQuery& q) { q.since = at(150); }), folded, true},
      {"since after", query([](AccessQuery& q) { q.since = at(200.5); }), folded, false},
      {"housekeeping hidden", query([](AccessQuery&) {}), list, false},
      {"denied housekeeping shown", query([](AccessQuery&) {}), deniedList, true},
      {"housekeeping included", query([](AccessQuery& q) { q.includesHousekeeping = true; }), list, true},
  };
  for (const auto& row : rows) EXPECT_EQ(row.query.matches(row.record), row.matches) << row.name;
}

}  // namespace
TEST(FoldedSearch, ASCIITextsAreSearchedInAnyLetterCaseAndOthersLeftToTheCaller) {
  const struct {
    const char* text;
    const char* needle;
    std::optional<bool> found;
  } cases[] = {
      {"Sources/App/View42.METAL", "view42.metal", true},
      {"Sources/App/View42.METAL", "view43", false},
      {"short", "longer than it", false},
      {"VVVview", "vview", true},
      {"anything", "", true},
      {"", "", true},
      {"tail-matchX", "x", true},
      {"caf\u00e9 view", "view", std::nullopt},  // not ASCII: the caller lowers it the long way
      {"\u212Aelvin", "kelvin", std::nullopt},
      {"an exact eight", "eight", true},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(asciiContainsFolded(each.text, each.needle), each.found) << each.text << " / " << each.needle;
  }
}

// The lines a search leaves for decoding: those holding the needle in any letter case, and those whose
// bytes cannot rule it out.
TEST(StoredLineSearch, LeavesTheLinesThatHoldTheNeedleOrCannotBeJudged) {
  const struct {
    const char* name;
    std::string text;
    const char* needle;
    std::vector<std::string> lines;
  } cases[] = {
      {"start and end of the text", "docs/a\nplain\nb/DOCS", "docs", {"docs/a", "b/DOCS"}},
      {"start and end of a line", "x\nDocs/a\nplain\nb/dOcS\ny\n", "docs", {"Docs/a", "b/dOcS"}},
      {"letter case on both sides", "Sources/View42.metal\nView42.swift\n", "view42.metal", {"Sources/View42.metal"}},
      {"a needle of one byte", "abc\nXYZ\n", "y", {"XYZ"}},
      {"a needle longer than a line", "ab\nabc", "abcd", {}},
      {"non-ASCII lines always", "caf\u00e9\nplain\n\u212Aelvin\n", "kelvin", {"caf\u00e9", "\u212Aelvin"}},
      {"escapes that may hide a letter", R"(a\u0044ocs)" "\n" R"(b\/c)" "\n" R"(q\"d\\e\n)" "\n", "docs",
       {R"(a\u0044ocs)", R"(b\/c)"}},
      {"a backslash ending the text", "plain\nend\\", "docs", {}},
      {"near misses", "doc\ndocz\nd-ocs\n", "docs", {}},
  };
  for (const auto& each : cases) {
    auto search = StoredLineSearch::make(each.needle);
    ASSERT_TRUE(search) << each.name;
    std::vector<std::string_view> found;
    search->candidateLines(each.text, found);
    EXPECT_EQ(std::vector<std::string>(found.begin(), found.end()), each.lines) << each.name;
  }
  // Needles the bytes cannot be searched for: the caller decodes every line.
  for (const char* needle : {"", "Upper", "say \"hi\"", "back\\slash", "caf\u00e9", "tab\there"})
    EXPECT_FALSE(StoredLineSearch::make(needle)) << needle;
}

// Every placement of the needle across long lines, so that hits fall in every lane of the vector scan
// and in the byte-wise tail, against the plain per-line rule.
TEST(StoredLineSearch, FindsTheNeedleAtEveryPlacement) {
  const std::string needle = "view42.metal";
  auto search = *StoredLineSearch::make(needle);
  const std::string filler(70, 'w');
  for (std::size_t line = 0; line < 3; ++line) {
    for (std::size_t offset = 0; offset <= filler.size(); ++offset) {
      for (const std::string& spelled : {std::string("VIEW42.Metal"), std::string("view42.metaX")}) {
        std::vector<std::string> lines(3, filler + "." + filler);
        lines[line] = filler.substr(0, offset) + spelled + filler.substr(offset);
        std::string text;
        for (const auto& each : lines) text += each + "\n";
        text.pop_back();
        std::vector<std::string_view> found;
        search.candidateLines(text, found);
        const bool holds = spelled.back() != 'X';
        ASSERT_EQ(found.size(), holds ? 1u : 0u) << line << " at " << offset << " " << spelled;
        if (holds) {
          EXPECT_EQ(found.front(), lines[line]) << line << " at " << offset;
        }
      }
    }
  }
}

}  // namespace qv::agent
