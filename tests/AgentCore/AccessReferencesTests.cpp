#include <gtest/gtest.h>

#include "AgentCore/JournalPrinting.h"
#include "AgentCore/journal/AccessReferences.h"

namespace qv::agent {
namespace {

Uuid identifier(std::uint32_t number) {
  Uuid uuid;
  for (int index = 0; index < 4; ++index) uuid.bytes[static_cast<std::size_t>(12 + index)] = (number >> (8 * (3 - index))) & 0xFF;
  return uuid;
}

AccessSubject referencing(const Uuid& id) {
  return AccessSubject{.reference = id.text()};
}

TEST(AccessReferencesTest, OldestIdentifierIsEvictedAtTheCapacity) {
  AccessReferences references(1024);
  for (std::uint32_t number = 1; number <= 1025; ++number)
    references.remember(AccessSubject{.workspace = "W", .path = std::to_string(number)}, identifier(number));
  EXPECT_FALSE(references.subject(identifier(1)));
  EXPECT_EQ(references.subject(identifier(2))->path, "2");
  EXPECT_EQ(references.resolve(referencing(identifier(1))), referencing(identifier(1)));

  // Back again it counts as new, so the next newcomer evicts 2, not 1.
  references.remember(AccessSubject{.path = "again"}, identifier(1));
  references.remember(AccessSubject{.path = "1026"}, identifier(1026));
  EXPECT_FALSE(references.subject(identifier(2)));
  EXPECT_EQ(references.subject(identifier(1))->path, "again");
}

TEST(AccessReferencesTest, RememberingAgainKeepsAgeAndFillsOnlyGaps) {
  AccessReferences references(2);
  references.remember(AccessSubject{.workspace = "W", .detail = "first", .bytes = 9, .kind = "k", .reference = "r"},
                      identifier(1));
  references.remember(AccessSubject{}, identifier(2));
  references.remember(AccessSubject{.workspace = "X", .path = "p", .detail = "second", .bytes = 1}, identifier(1));
  EXPECT_EQ(references.subject(identifier(1)), (AccessSubject{.workspace = "W", .path = "p", .detail = "first"}));
  // Its age was kept: it is still the oldest.
  references.remember(AccessSubject{}, identifier(3));
  EXPECT_FALSE(references.subject(identifier(1)));
}

TEST(AccessReferencesTest, ResolvingCompletesFromTheRememberedSubject) {
  AccessReferences references;
  references.remember(AccessSubject{.workspace = "W", .path = "dir/file", .detail = "A"}, identifier(1));
  references.remember(AccessSubject{.workspace = "W", .path = "p"}, identifier(2));
  const auto id = identifier(1).text();
  const auto lower = [&] {
    std::string text = id;
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }();
  struct Row {
    const char* name;
    std::optional<AccessSubject> peeked;
    std::optional<AccessSubject> resolved;
  };
  const Row rows[] = {
      {"no subject", std::nullopt, std::nullopt},
      {"no reference", AccessSubject{.path = "x"}, AccessSubject{.path = "x"}},
      {"not an identifier", AccessSubject{.reference = "abc"}, AccessSubject{.reference = "abc"}},
      {"unknown identifier", referencing(identifier(7)), referencing(identifier(7))},
      {"fills workspace, path, detail", AccessSubject{.bytes = 3, .kind = "k", .reference = id},
       AccessSubject{.workspace = "W", .path = "dir/file", .detail = "A", .bytes = 3, .kind = "k", .reference = id}},
      {"own workspace stays, details join", AccessSubject{.workspace = "V", .detail = "B", .reference = lower},
       AccessSubject{.workspace = "V", .path = "dir/file", .detail = "A \u00B7 B", .reference = lower}},
      {"only own detail", AccessSubject{.detail = "B", .reference = identifier(2).text()},
       AccessSubject{.workspace = "W", .path = "p", .detail = "B", .reference = identifier(2).text()}},
      {"no detail anywhere", referencing(identifier(2)),
       AccessSubject{.workspace = "W", .path = "p", .reference = identifier(2).text()}},
  };
  for (const auto& row : rows) EXPECT_EQ(references.resolve(row.peeked), row.resolved) << row.name;
}

TEST(AccessReferencesTest, ReferenceKeyAndReadableDetail) {
  const auto id = identifier(5).text();
  const AccessSubject identifierDetail{.detail = id};
  EXPECT_EQ(identifierDetail.referenceKey(), id);
  EXPECT_EQ(identifierDetail.readableDetail(), std::nullopt);
  const AccessSubject both{.detail = "git status", .reference = "R"};
  EXPECT_EQ(both.referenceKey(), "R");
  EXPECT_EQ(both.readableDetail(), "git status");
  EXPECT_EQ(AccessSubject{}.referenceKey(), std::nullopt);
}

}  // namespace
}  // namespace qv::agent
