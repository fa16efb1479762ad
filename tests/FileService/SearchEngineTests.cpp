// Searching names and contents with limits, ignore files, skipped folders and cancellation.
#include <gtest/gtest.h>

#include <unicode/unistr.h>

#include "FileService/SearchEngine.h"
#include "FileServiceFixture.h"
#include "core/Text.h"

namespace qv::files::test {
namespace {

using namespace domain;
namespace Progress = SearchProgressCase;

class SearchEngineTest : public FileServiceTest {
 protected:
  static SearchQuery query(SearchPattern pattern, SearchScope scope = SearchScope::both,
                           std::int64_t limit = 100) {
    SearchQuery made;
    made.pattern = std::move(pattern);
    made.scope = scope;
    made.limit = limit;
    return made;
  }
  std::vector<SearchProgress> run(const SearchQuery& query, std::optional<FileLocation> start = std::nullopt,
                                  std::function<bool()> isCancelled = {}, std::size_t threads = 0) {
    std::vector<SearchProgress> reported;
    SearchEngine engine;
    engine.threads = threads;
    auto result = engine.search(
        query, at({}), start,
        [&](const std::vector<std::string>& components) {
          return WorkspacePath{workspace, components};
        },
        isCancelled ? isCancelled : [] { return false; },
        [&](const SearchProgress& item) { reported.push_back(item); });
    EXPECT_TRUE(result);
    return reported;
  }
  static std::vector<std::string> matchedPaths(const std::vector<SearchProgress>& reported) {
    std::vector<std::string> paths;
    for (const auto& item : reported)
      if (const auto* match = qv::as<Progress::match>(item))
        paths.push_back(joinedComponents(match->hit.path.components) + ":" + std::to_string(match->hit.line));
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  WorkspaceID workspace{qv::Uuid::random()};
};

TEST_F(SearchEngineTest, ContentMatchesCarryLineColumnsAndContext) {
  writeFile(rootPath() / "a.txt", "one\r\nxABCx\nthree\nfour\nABC again");
  auto reported = run(query(SearchPatternCase::literal{"abc"}, SearchScope::contents));
  ASSERT_EQ(reported.size(), 4u);
  const auto& first = std::get<Progress::match>(reported[0]).hit;
  EXPECT_EQ(first.line, 3) << "CR LF counts an empty line between";
  EXPECT_EQ(first.columns, (ColumnRange{1, 4}));
  EXPECT_EQ(first.lineText, "xABCx");
  EXPECT_EQ(first.contextBefore, (std::vector<std::string>{"one", ""}));
  EXPECT_EQ(first.contextAfter, (std::vector<std::string>{"three", "four"}));
  EXPECT_EQ(std::get<Progress::match>(reported[1]).hit.line, 6);
  EXPECT_EQ(reported[2], SearchProgress(Progress::scanned{1}));
  EXPECT_EQ(reported[3], SearchProgress(Progress::finished{2}));
  auto sensitive = query(SearchPatternCase::literal{"abc"}, SearchScope::contents);
  sensitive.isCaseSensitive = true;
  EXPECT_TRUE(matchedPaths(run(sensitive)).empty());
}

TEST_F(SearchEngineTest, ColumnsAreCharactersForLiteralsAndUtf16ForExpressions) {
  writeFile(rootPath() / "emoji.txt", "\xF0\x9F\x98\x80x");
  auto literal = run(query(SearchPatternCase::literal{"x"}, SearchScope::contents));
  EXPECT_EQ(std::get<Progress::match>(literal[0]).hit.columns, (ColumnRange{1, 2}));
  auto expression = run(query(SearchPatternCase::regularExpression{"x"}, SearchScope::contents));
  EXPECT_EQ(std::get<Progress::match>(expression[0]).hit.columns, (ColumnRange{2, 3}));
}

// The text a match's columns span, in the units the matcher counts.
std::string spanned(const std::string& text, ColumnRange columns, bool utf16) {
  if (!utf16) {
    const auto head = qv::text::graphemePrefix(text, static_cast<std::size_t>(columns.lowerBound)).size();
    const auto tail = qv::text::graphemePrefix(text, static_cast<std::size_t>(columns.upperBound)).size();
    return text.substr(head, tail - head);
  }
  std::string out;
  icu::UnicodeString::fromUTF8(text)
      .tempSubStringBetween(static_cast<std::int32_t>(columns.lowerBound),
                            static_cast<std::int32_t>(columns.upperBound))
      .toUTF8String(out);
  return out;
}

// A match in a long line carries the match and a stated amount around it, with columns counted in the
// cut text in each matcher's own units; context lines carry their first bytes.
TEST_F(SearchEngineTest, LongLinesAreCutAroundTheMatch) {
  const std::string wide = "\xC3\xA9\xF0\x9F\x98\x80";  // "é" and an emoji: 2 + 4 bytes, 1 + 2 UTF-16 units
  std::string wideRun;
  while (wideRun.size() < 3000) wideRun += wide;
  const std::string longContext(2000, 'c');
  struct Row {
    std::string name;
    std::string line;
    SearchPattern pattern;
    std::string expected;
    bool utf16;
  };
  const std::vector<Row> rows{
      {"ascii", std::string(5000, 'a') + "needle" + std::string(5000, 'z'),
       SearchPatternCase::literal{"needle"}, "needle", false},
      {"long-match", std::string(5000, 'a') + std::string(3000, 'n') + "b",
       SearchPatternCase::regularExpression{"n+"}, std::string(SearchEngine::matchTextLimit, 'n'), true},
      {"wide-literal",
       wideRun +
           "n\xC4\x93"
           "edle" +
           wideRun,
       SearchPatternCase::literal{"n\xC4\x93"
                                  "edle"},
       "n\xC4\x93"
       "edle",
       false},
      {"wide-expression", wideRun + "needle" + wideRun, SearchPatternCase::regularExpression{"ne+dle"},
       "needle", true},
      {"short", "a needle in a short line", SearchPatternCase::literal{"needle"}, "needle", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    writeFile(rootPath() / row.name / "f.txt", longContext + "\n" + row.line + "\n" + longContext);
    auto reported = run(query(row.pattern, SearchScope::contents), at({row.name}));
    ASSERT_FALSE(reported.empty());
    const auto& hit = std::get<Progress::match>(reported[0]).hit;
    EXPECT_LE(hit.lineText.size(), SearchEngine::matchTextLimit + 2 * SearchEngine::textAroundMatch);
    EXPECT_TRUE(qv::text::isValidUtf8(hit.lineText));
    EXPECT_EQ(spanned(hit.lineText, hit.columns, row.utf16), row.expected);
    if (row.name == "short") {
      EXPECT_EQ(hit.lineText, row.line);
    }
    if (row.name == "ascii") {
      EXPECT_EQ(hit.columns.lowerBound, static_cast<std::int64_t>(SearchEngine::textAroundMatch));
    }
    ASSERT_EQ(hit.contextBefore.size(), 1u);
    ASSERT_EQ(hit.contextAfter.size(), 1u);
    EXPECT_EQ(hit.contextBefore[0], std::string(SearchEngine::contextLineLimit, 'c'));
    EXPECT_EQ(hit.contextAfter[0], std::string(SearchEngine::contextLineLimit, 'c'));
  }
}

TEST_F(SearchEngineTest, LimitStopsWithoutSummaryAndNamesComeFirst) {
  writeFile(rootPath() / "needle.txt", "needle");
  auto reported = run(query(SearchPatternCase::literal{"needle"}, SearchScope::both, 1));
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(std::get<Progress::match>(reported[0]).hit.line, 0);
  EXPECT_EQ(reported[1], SearchProgress(Progress::limitReached{1}));
}

TEST_F(SearchEngineTest, ReportsComeInWalkOrderWhateverOrderTheFilesAreMatchedIn) {
  // Every seventh file is long, so contents are matched out of order unless the reports wait their turn.
  for (int index = 0; index < 1200; ++index)
    writeFile(rootPath() / "many" / ("hit" + std::to_string(index)),
              index % 7 == 0 ? std::string(200'000, 'a') + "\nhit" : std::string("hit"));
  std::vector<SearchProgress> expected;
  std::int64_t counted = 0;
  for (const auto& entry : std::filesystem::directory_iterator(rootPath() / "many")) {
    if (++counted % 500 == 0) expected.emplace_back(Progress::scanned{counted});
    const auto name = entry.path().filename().string();
    expected.emplace_back(Progress::match{SearchMatch{{}, {}, 0, {}, name, {}, {}, false}});
    expected.emplace_back(Progress::match{
        SearchMatch{{}, {}, std::stoi(name.substr(3)) % 7 == 0 ? 2 : 1, {}, name, {}, {}, false}});
  }
  const auto shape = [](const std::vector<SearchProgress>& items) {
    std::vector<std::string> shown;
    for (const auto& item : items) {
      const auto* match = qv::as<Progress::match>(item);
      if (!match)
        shown.push_back(qv::is<Progress::scanned>(item)
                            ? "scanned " + std::to_string(std::get<Progress::scanned>(item).files)
                            : "end");
      else
        shown.push_back(
            (match->hit.path.components.empty() ? match->hit.lineText : match->hit.path.components.back()) +
            ":" + std::to_string(match->hit.line));
    }
    return shown;
  };
  auto reported = run(query(SearchPatternCase::literal{"hit"}, SearchScope::both, 10'000));
  ASSERT_EQ(reported.size(), expected.size() + 2);
  EXPECT_EQ(reported.back(), SearchProgress(Progress::finished{2400}));
  reported.resize(expected.size());
  EXPECT_EQ(shape(reported), shape(expected));
  // A limit met in the middle ends the reports at that match.
  auto limited = run(query(SearchPatternCase::literal{"hit"}, SearchScope::both, 701));
  ASSERT_EQ(limited.size(), 702u);
  EXPECT_EQ(limited.back(), SearchProgress(Progress::limitReached{701}));
  limited.pop_back();
  expected.resize(701);
  EXPECT_EQ(shape(limited), shape(expected));
}

// Reports with the random match identifiers cleared, so two runs compare whole.
std::vector<SearchProgress> withoutIDs(std::vector<SearchProgress> reported) {
  for (auto& item : reported)
    if (auto* match = qv::as<Progress::match>(item)) match->hit.id = MatchID{};
  return reported;
}

// Many threads give exactly the reports of one: the same matches, lines, paths and counts in the same
// order, a limit met at the same match, and nothing reported once a cancellation has been seen.
TEST_F(SearchEngineTest, ManyThreadsReportWhatOneThreadReports) {
  // Folders three deep with more files than a batch holds, some hits several to a file, ignore files
  // at two levels, a skipped folder, a binary file, and links: one to a folder (not entered) and one to
  // a file outside the root (not read).
  writeFile(rootPath() / ".gitignore", "*.log\ngenerated/\n");
  writeFile(rootPath() / "outer0" / "inner0" / ".gitignore", "*.txt\n!keep.txt\n");
  for (int outer = 0; outer < 6; ++outer)
    for (int inner = 0; inner < 5; ++inner)
      for (int file = 0; file < 45; ++file) {
        const auto folder =
            rootPath() / ("outer" + std::to_string(outer)) / ("inner" + std::to_string(inner));
        std::string body = "line one\n";
        for (int hit = 0; hit < (file + inner) % 4; ++hit)
          body += "a Hit here " + std::to_string(hit) + "\nfiller\n";
        writeFile(folder / ((file % 9 == 0 ? "hit" : "f") + std::to_string(file) +
                            (file % 11 == 0 ? ".log" : ".txt")),
                  body);
      }
  writeFile(rootPath() / "outer0" / "inner0" / "keep.txt", "hit kept");
  writeFile(rootPath() / "outer1" / "generated" / "hit.txt", "hit");
  writeFile(rootPath() / "outer1" / "node_modules" / "hit.txt", "hit");
  writeFile(rootPath() / "outer2" / "binary.txt", std::string("hit") + std::string(1, '\0'));
  writeFile(outsidePath() / "secret.txt", "hit outside");
  std::filesystem::create_directory_symlink(rootPath() / "outer3", rootPath() / "outer4" / "hit-folder-link");
  std::filesystem::create_symlink(outsidePath() / "secret.txt", rootPath() / "outer5" / "leads-out.txt");
  std::filesystem::create_symlink("../../secret.txt", rootPath() / "outer5" / "relative-out.txt");

  auto search = query(SearchPatternCase::literal{"hit"}, SearchScope::both, 100'000);
  search.includesDirectories = true;
  const auto alone = withoutIDs(run(search, std::nullopt, {}, 1));
  const auto paths = matchedPaths(alone);
  ASSERT_GT(paths.size(), 600u);
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(path.find(".log"), std::string::npos);
    EXPECT_EQ(path.find("generated"), std::string::npos);
    EXPECT_EQ(path.find("node_modules"), std::string::npos);
    EXPECT_EQ(path.find("binary"), std::string::npos);
    EXPECT_EQ(path.find("-out"), std::string::npos);
    EXPECT_TRUE(path.find("hit-folder-link/") == std::string::npos) << "a link to a folder is not entered";
    if (path.starts_with("outer0/inner0/")) {
      EXPECT_EQ(path, "outer0/inner0/keep.txt:1");
    }
  }
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "outer0/inner0/keep.txt:1"), 1);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "outer4/hit-folder-link:0"), 1);
  ASSERT_EQ(alone.back(), SearchProgress(Progress::finished{static_cast<std::int64_t>(paths.size())}));

  EXPECT_EQ(withoutIDs(run(search, std::nullopt, {}, 8)), alone);
  // A start below the root reports what the whole walk reports beneath it, in the same order.
  auto below = withoutIDs(run(search, at({"outer2"}), {}, 8));
  ASSERT_FALSE(below.empty());
  EXPECT_EQ(below, withoutIDs(run(search, at({"outer2"}), {}, 1)));

  const auto total = static_cast<std::int64_t>(paths.size());
  for (const std::int64_t limit : {std::int64_t{1}, std::int64_t{33}, total / 2, total - 1, total}) {
    SCOPED_TRACE(limit);
    auto limited = search;
    limited.limit = limit;
    std::vector<SearchProgress> expected;
    for (std::int64_t matches = 0; matches < limit;) {
      expected.push_back(alone[expected.size()]);
      matches += qv::is<Progress::match>(expected.back());
    }
    expected.emplace_back(Progress::limitReached{limit});
    EXPECT_EQ(withoutIDs(run(limited, std::nullopt, {}, 8)), expected);
  }

  // Cancelled after some reports: what came is the start of the whole run, and nothing follows the
  // first poll that saw the cancellation.
  std::vector<SearchProgress> reported;
  bool cancelSeen = false;
  bool reportedAfterCancel = false;
  SearchEngine engine;
  engine.threads = 8;
  auto result = engine.search(
      search, at({}), std::nullopt,
      [&](const std::vector<std::string>& c) {
        return WorkspacePath{workspace, c};
      },
      [&] { return cancelSeen = cancelSeen || reported.size() >= 200; },
      [&](const SearchProgress& item) {
        reportedAfterCancel = reportedAfterCancel || cancelSeen;
        reported.push_back(item);
      });
  ASSERT_TRUE(result);
  EXPECT_TRUE(cancelSeen);
  EXPECT_FALSE(reportedAfterCancel);
  ASSERT_GE(reported.size(), 200u);
  ASSERT_LT(reported.size(), alone.size());
  EXPECT_EQ(withoutIDs(reported),
            std::vector<SearchProgress>(alone.begin(), alone.begin() + std::ssize(reported)));
}

TEST_F(SearchEngineTest, SkippedNamesIgnoreFilesAndExtensions) {
  writeFile(rootPath() / ".gitignore", "*.gen\n");
  writeFile(rootPath() / "node_modules" / "hit.txt", "hit");
  writeFile(rootPath() / "build" / "hit.txt", "hit");
  writeFile(rootPath() / "src" / "hit.gen", "hit");
  writeFile(rootPath() / "src" / "A.TXT", "hit");
  writeFile(rootPath() / "src" / "Makefile", "hit");
  writeFile(rootPath() / "src" / "deep" / "hit.txt", "hit");
  auto respecting = query(SearchPatternCase::literal{"hit"}, SearchScope::contents);
  respecting.fileExtensions = {"txt"};
  EXPECT_EQ(matchedPaths(run(respecting)), (std::vector<std::string>{"src/A.TXT:1", "src/deep/hit.txt:1"}));
  // An ignore file between the root and the start folder still applies below the start.
  EXPECT_EQ(matchedPaths(run(query(SearchPatternCase::literal{"hit"}, SearchScope::contents), at({"src"}))),
            (std::vector<std::string>{"src/A.TXT:1", "src/Makefile:1", "src/deep/hit.txt:1"}));
  auto everything = query(SearchPatternCase::literal{"hit"}, SearchScope::contents);
  everything.respectsIgnoreFiles = false;
  EXPECT_EQ(matchedPaths(run(everything)).size(), 6u);
}

TEST_F(SearchEngineTest, SizeAndBinaryLimits) {
  writeFile(rootPath() / "exact", std::string(SearchEngine::contentByteLimit - 3, 'a') + "hit");
  writeFile(rootPath() / "over", std::string(SearchEngine::contentByteLimit - 2, 'a') + "hit");
  writeFile(rootPath() / "binary", std::string(1023, 'a') + std::string(1, '\0') + "hit");
  writeFile(rootPath() / "late-nul", std::string(1024, 'a') + std::string(1, '\0') + "hit");
  writeFile(rootPath() / "latin1", "hit caf\xE9");
  EXPECT_EQ(matchedPaths(run(query(SearchPatternCase::literal{"hit"}, SearchScope::contents))),
            (std::vector<std::string>{"exact:1", "late-nul:1"}));
}

TEST_F(SearchEngineTest, FoldersProgressEmptyPatternsAndCancellation) {
  std::filesystem::create_directories(rootPath() / "match-folder");
  for (int index = 0; index < 1000; ++index) writeFile(rootPath() / "many" / std::to_string(index), "");
  auto folders = query(SearchPatternCase::literal{"match"}, SearchScope::names);
  folders.includesDirectories = true;
  folders.fileExtensions = {"txt"};
  auto reported = run(folders);
  EXPECT_EQ(matchedPaths(reported), std::vector<std::string>{"match-folder:0"});
  std::vector<SearchProgress> counts;
  for (const auto& item : reported)
    if (!qv::is<Progress::match>(item)) counts.push_back(item);
  EXPECT_EQ(counts, (std::vector<SearchProgress>{Progress::scanned{500}, Progress::scanned{1000},
                                                 Progress::scanned{1000}, Progress::finished{1}}));
  EXPECT_EQ(run(query(SearchPatternCase::literal{""})).back(), SearchProgress(Progress::finished{0}));
  EXPECT_TRUE(run(query(SearchPatternCase::literal{"x"}), std::nullopt, [] { return true; }).empty());
}

TEST_F(SearchEngineTest, InvalidExpressionsFailBeforeAnyReportAndSlowOnesAreBounded) {
  std::vector<SearchProgress> reported;
  auto failed = SearchEngine{}.search(
      query(SearchPatternCase::regularExpression{"("}), at({}), std::nullopt,
      [&](const std::vector<std::string>& c) {
        return WorkspacePath{workspace, c};
      },
      [] { return false; }, [&](const SearchProgress& item) { reported.push_back(item); });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(qv::is<SearchErrorCase::invalidPattern>(failed.error()));
  EXPECT_TRUE(reported.empty());

  // Catastrophic backtracking: the step limit ends this file's search instead of holding the thread.
  writeFile(rootPath() / "slow.txt", std::string(40, 'a') + "!");
  const auto started = std::chrono::steady_clock::now();
  auto slow = run(query(SearchPatternCase::regularExpression{"(a+)+$"}, SearchScope::contents));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(slow.back(), SearchProgress(Progress::finished{0}));
  // A cancellation reaches a running expression through its callback.
  int polls = 0;
  auto cancelled = run(query(SearchPatternCase::regularExpression{"(a+)+$"}, SearchScope::contents),
                       std::nullopt, [&] { return ++polls > 3; });
  EXPECT_TRUE(cancelled.empty());
}

}  // namespace
}  // namespace qv::files::test
