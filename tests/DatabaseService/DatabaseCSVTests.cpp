// Query pages as CSV bytes.
#include "DatabaseService/DatabaseCSV.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DatabaseService/DatabaseValueTestSupport.h"

namespace qv::databases {
namespace {

namespace Case = domain::DatabaseValueCase;
using domain::DatabaseValue;

std::string csv(std::vector<std::string> names, std::vector<std::vector<DatabaseValue>> rows) {
  std::vector<domain::DatabaseResultColumn> columns;
  for (auto& name : names) columns.push_back({std::move(name), std::nullopt});
  const auto bytes = DatabaseCSV::render(columns, rows);
  const std::string text(bytes.asText());
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  return text.substr(3);
}

using test::text;

TEST(DatabaseCSVTest, QuotesOnlyWhatNeedsItAndKeepsNullApartFromEmpty) {
  EXPECT_EQ(csv({}, {}), "\r\n");
  EXPECT_EQ(csv({"id", "note"}, {{Case::integer{1}, text("a,b")}}), "id,note\r\n1,\"a,b\"\r\n");
  EXPECT_EQ(csv({"a\"b", ""}, {{text("say \"hi\""), text("x\r\ny")}}),
            "\"a\"\"b\",\r\n\"say \"\"hi\"\"\",\"x\r\ny\"\r\n");
  EXPECT_EQ(csv({"a", "b", "c"}, {{text(""), Case::null{}, text("  ")}, {Case::integer{2}}, {}}),
            "a,b,c\r\n\"\",,  \r\n2\r\n\r\n");
  // Quotes at either end and side by side are each doubled.
  EXPECT_EQ(csv({"q"}, {{text("\"")}, {text("\"\"x\"")}, {text("é, \"中\"")}}),
            "q\r\n\"\"\"\"\r\n\"\"\"\"\"x\"\"\"\r\n\"é, \"\"中\"\"\"\r\n");
}

TEST(DatabaseCSVTest, NumbersAndBlobsInTheirTextForms) {
  EXPECT_EQ(csv({"v"}, {{Case::integer{std::numeric_limits<std::int64_t>::min()}},
                        {Case::real{2}},
                        {Case::real{-0.0}},
                        {Case::real{1e-5}},
                        {Case::real{std::nan("")}},
                        {Case::real{-std::numeric_limits<double>::infinity()}},
                        {Case::blob{qv::Bytes{0x00, 0xFF, 0x10}, 3}},
                        {Case::blob{{}, 0}}}),
            "v\r\n-9223372036854775808\r\n2.0\r\n-0.0\r\n1e-05\r\nnan\r\n-inf\r\n\\x00ff10\r\n\\x\r\n");
}

}  // namespace
}  // namespace qv::databases
