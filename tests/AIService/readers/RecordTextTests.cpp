// The record helpers every reader shares: images, stable ids, dates, shell output, diffs and JSON values.
#include "AIService/readers/RecordText.h"

#include <gtest/gtest.h>

namespace qv::ai {
namespace {

using nlohmann::json;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(RecordTextTest, ImagesDecodeLenientBase64AndRefuseOtherShapes) {
  auto inlineImage = RecordImageFrom::inlineData(json::parse(R"({"inlineData":{"mimeType":"image/png","data":"aGVs\nbG8="}})"));
  ASSERT_TRUE(inlineImage);
  EXPECT_EQ(inlineImage->data, bytes("hello"));
  EXPECT_EQ(inlineImage->mediaType, "image/png");
  EXPECT_FALSE(RecordImageFrom::inlineData(json::parse(R"({"inlineData":{"mimeType":"application/pdf","data":"aGVsbG8="}})")));
  EXPECT_FALSE(RecordImageFrom::inlineData(json::parse(R"({"inlineData":{"mimeType":"image/png","data":"=="}})")));
  EXPECT_FALSE(RecordImageFrom::inlineData(json::parse(R"({"inlineData":{"mimeType":"image/png","data":7}})")));

  EXPECT_EQ(RecordImageFrom::dataURL("data:image/jpeg;base64,aGk=")->mediaType, "image/jpeg");
  EXPECT_FALSE(RecordImageFrom::dataURL("data:image/jpeg,aGk="));
  EXPECT_FALSE(RecordImageFrom::dataURL("data:text/plain;base64,aGk="));

  auto block = RecordImageFrom::imageBlock(json::parse(R"({"type":"image","source":{"type":"base64","data":"aGk="}})"));
  ASSERT_TRUE(block);
  EXPECT_EQ(block->mediaType, std::nullopt);
  EXPECT_EQ(block->data, bytes("hi"));
  EXPECT_FALSE(RecordImageFrom::imageBlock(json::parse(R"({"type":"image","source":{"type":"url","data":"aGk="}})")));
}

TEST(RecordTextTest, ImagePathsAreTrimmedDeduplicatedAndCapped) {
  EXPECT_EQ(ImagePathFinder::paths("See \u201C/tmp/shot one.png\u201D and \"/tmp/a.PNG\". (b/c.jpg) a.png .png"),
            (std::vector<std::string>{"one.png", "/tmp/a.PNG", "b/c.jpg", "a.png"}));
  EXPECT_EQ(ImagePathFinder::paths("https://x.org/a.png data:image/png,x.png no dots here"), std::vector<std::string>{});
  EXPECT_EQ(ImagePathFinder::paths("x1.png x1.png [x2.gif]"), (std::vector<std::string>{"x1.png", "x2.gif"}));
  std::string ten;
  for (int index = 0; index < 10; ++index) ten += "img" + std::to_string(index) + ".webp ";
  auto capped = ImagePathFinder::paths(ten);
  ASSERT_EQ(capped.size(), 8u);
  EXPECT_EQ(capped.back(), "img7.webp");

  EXPECT_EQ(ImagePathFinder::resolve("a.png", std::nullopt, "/home/u"), std::nullopt);
  EXPECT_EQ(ImagePathFinder::resolve("a.png", "/work/", "/home/u"), "/work/a.png");
  EXPECT_EQ(ImagePathFinder::resolve("x/../a.png", "/work", "/home/u"), "/work/a.png");
  EXPECT_EQ(ImagePathFinder::resolve("~/p.png", std::nullopt, "/home/u"), "/home/u/p.png");
}

TEST(RecordTextTest, EntryIDsAreStableAndDifferOnlyWhereTheyMust) {
  const auto uuid = *Uuid::parse("00112233-4455-6677-8899-AABBCCDDEEFF");
  const auto first = recordEntryID(uuid.text(), 0);
  const auto second = recordEntryID(uuid.text(), 1);
  EXPECT_EQ(first, recordEntryID(uuid.text(), 0));
  EXPECT_EQ(first.rawValue.bytes[15], 0xFF ^ 1);
  EXPECT_EQ(second.rawValue.bytes[15], 0xFF ^ 2);
  EXPECT_EQ(recordEntryID(uuid.text(), 0xFFFF).rawValue.bytes[14], 0xEE);
  for (std::size_t at = 0; at < 14; ++at) EXPECT_EQ(first.rawValue.bytes[at], uuid.bytes[at]);

  // FNV-1a 64 of "call_1#0", laid out little-endian then big-endian.
  const auto hashed = recordEntryID("call_1", 0);
  EXPECT_EQ(hashed, hashedEntryID("call_1", 0));
  EXPECT_NE(hashed, hashedEntryID("call_1", 1));
  for (std::size_t at = 0; at < 8; ++at) EXPECT_EQ(hashed.rawValue.bytes[at], hashed.rawValue.bytes[15 - at]);
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : std::string("call_1#0")) hash = (hash ^ c) * 0x100000001b3ull;
  EXPECT_EQ(hashed.rawValue.bytes[0], static_cast<std::uint8_t>(hash));
  EXPECT_EQ(hashed.rawValue.bytes[7], static_cast<std::uint8_t>(hash >> 56));
}

TEST(RecordTextTest, DatesShellOutputAndSummaryLines) {
  EXPECT_EQ(parseRecordDate("2025-03-01T10:15:30.123Z"), qv::timestampFromMicroseconds(1740824130123000));
  EXPECT_EQ(parseRecordDate("2025-03-01T10:15:30Z"), qv::timestampFromMicroseconds(1740824130000000));
  EXPECT_EQ(parseRecordDate("yesterday"), recordDistantPast);
  EXPECT_EQ(parseRecordDate(std::nullopt), recordDistantPast);

  struct Case {
    std::string raw, shown;
  };
  for (const auto& [raw, shown] : std::vector<Case>{
           {"Command: ls\nOutput: a\nb\nError: (none)\nExit Code: 0\nSignal: 0", "a\nb"},
           {"Output: missing\nExit Code: 127\nSignal: (none)", "Exit code 127\nmissing"},
           {"Output: (empty)\nExit Code: 1", "Exit code 1"},
           {"<untrusted_context>plain</untrusted_context>", "plain"},
           {"Output: Process Group PGID: 12", ""},
       })
    EXPECT_EQ(cleanedShellOutput(raw), shown) << raw;

  EXPECT_EQ(summaryLine("\nsecond\nthird"), "second");
  EXPECT_EQ(summaryLine(std::string(120, 'x')), std::string(120, 'x'));
  EXPECT_EQ(summaryLine(std::string(121, 'x')), std::string(119, 'x') + "\u2026");
}

TEST(RecordTextTest, UnifiedDiffsBecomeHunks) {
  EXPECT_EQ(fileChangeFromUnifiedDiff("no hunks\n+x", "a.txt", false), std::nullopt);
  auto change = fileChangeFromUnifiedDiff("--- a/a.txt\n+++ b/a.txt\n@@ -7 +0,0 @@\n-old\n+new\n ctx\n\\ No newline\n--- inside\n", "a.txt", true);
  ASSERT_TRUE(change);
  EXPECT_EQ(change->operation, domain::FileChange::Operation::created);
  ASSERT_EQ(change->hunks.size(), 1u);
  const auto& hunk = change->hunks[0];
  EXPECT_EQ(std::tuple(hunk.oldStart, hunk.oldCount, hunk.newStart, hunk.newCount), std::tuple(7, 1, 0, 0));
  using Kind = domain::FileChange::Line::Kind;
  EXPECT_EQ(hunk.lines, (std::vector<domain::FileChange::Line>{
                            {Kind::removed, "old"}, {Kind::added, "new"}, {Kind::context, "ctx"}, {Kind::removed, "-- inside"}}));
}

TEST(RecordTextTest, LooselyTypedJSONValues) {
  const auto content = [](const char* text) {
    auto value = json::parse(text);
    return recordText(&value);
  };
  EXPECT_EQ(content(R"("as is")"), "as is");
  EXPECT_EQ(content(R"([{"text":"a"},{"text":"b"}])"), "a\nb");
  EXPECT_EQ(content(R"([{"text":"a"},{"other":1}])"), "a");
  EXPECT_EQ(content(R"([{"text":"a"},"b"])"), "");
  EXPECT_EQ(content("7"), "");
  EXPECT_EQ(recordText(nullptr), "");

  const auto object = [](const char* text) {
    auto value = json::parse(text);
    return jsonObject(&value);
  };
  EXPECT_EQ(object(R"({"a":1})"), json::parse(R"({"a":1})"));
  EXPECT_EQ(object(R"("{\"a\":1}")"), json::parse(R"({"a":1})"));
  EXPECT_EQ(object(R"("[1]")"), json::object());
  EXPECT_EQ(object(R"("not json")"), json::object());
  EXPECT_EQ(jsonObject(std::string_view("{}")), json::object());
  EXPECT_EQ(jsonObject(std::string_view("[]")), std::nullopt);
  EXPECT_EQ(jsonObject(std::string_view("")), std::nullopt);
}

TEST(RecordTextTest, OpenCodeSummariesOutputsAndAnswers) {
  EXPECT_EQ(OpenCodeText::summary(json::parse(R"({"filePath":"f","command":"ls\nmore"})")), "ls");
  EXPECT_EQ(OpenCodeText::summary(json::parse(R"({"command":1,"path":" /src "})")), "/src");
  EXPECT_EQ(OpenCodeText::summary(json::parse(R"({"command":"","url":"u"})")), "");
  EXPECT_EQ(OpenCodeText::summary(json::parse(R"({"command":"  \nsecond"})")), "");
  EXPECT_EQ(OpenCodeText::summary(json::object()), "");

  EXPECT_EQ(OpenCodeText::outputText("\n(no output)\n\n"), "");
  EXPECT_EQ(OpenCodeText::outputText("<content>\none\ntwo\n(End of file - 2 lines)\n</content>"), "one\ntwo");
  EXPECT_EQ(OpenCodeText::outputText("<content>same line</content>"), "<content>same line</content>");
  EXPECT_EQ(OpenCodeText::outputText("</content> x <content>\nbody"), "</content> x <content>\nbody");
  EXPECT_EQ(OpenCodeText::outputText("<content>\na</content><content>\nb</content>"), "a</content><content>\nb");

  std::vector<domain::ToolQuestionForm::Question> questions{{"Which?", "", {}, false}, {"Why?", "", {}, false}};
  const auto answers = [&](const char* text) {
    auto value = json::parse(text);
    return OpenCodeText::answerText(&value, questions);
  };
  EXPECT_EQ(answers(R"([["x","y"],["z"]])"), "Which?: x, y\nWhy?: z");
  EXPECT_EQ(answers(R"([["x"],[]])"), "x");
  EXPECT_EQ(answers(R"(["x","y"])"), "");
  EXPECT_EQ(answers(R"([["x"],["y"],["z"]])"), "Which?: x\nWhy?: y");
}

}  // namespace
}  // namespace qv::ai
