// The JSON coder's rules, each with golden texts.
#include <gtest/gtest.h>

#include <limits>

#include "core/Coder.h"
#include "core/Variant.h"

namespace qv::coder_test {

struct Sequence {
  std::int64_t sequence = 0;
  friend bool operator==(const Sequence&, const Sequence&) = default;
};
QV_RECORD(Sequence, sequence)

QV_ENUM(Tier, generic, profile, native)
QV_ENUM(Discriminator, commandFinished, buildFinished, unknown)
QV_ENUM_TOLERANT(Discriminator, unknown)
QV_ENUM_RAW(Language, (english, "en"), (russian, "ru"), (default_, "default"))

using ItemID = Id<struct ItemIDTag, Uuid>;
using DeviceID = Id<struct DeviceIDTag, std::string>;
using ProcessID = Id<struct ProcessIDTag, std::int32_t>;
using ConnectionID = Id<struct ConnectionIDTag, Uuid, IdForm::bare>;

struct Item {
  ItemID id;
  std::string name;
  std::optional<std::string> note;
  bool flag = false;
  std::uint64_t size = 0;
  std::int32_t small = 0;
  double ratio = 0;
  Timestamp at;
  Bytes data;
  std::vector<std::vector<std::string>> paths;
  std::map<std::string, std::string> labels;
  Tier tier{};
  EnumSet<Tier> tiers;
  friend bool operator==(const Item&, const Item&) = default;
};
QV_RECORD(Item, id, name, note, flag, size, small, ratio, at, data, paths, labels, tier, tiers)

struct Lines {
  std::int64_t count = 0;
  bool includeHidden = true;
  friend bool operator==(const Lines&, const Lines&) = default;
};
QV_RECORD_FIELDS(Lines, field("count", &Lines::count), field("hidden", &Lines::includeHidden, Presence::defaulted))
QV_CHECK_RECORD(Lines, count, includeHidden)

struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};
QV_RECORD(Empty)

namespace action {
struct runCommand {
  static constexpr std::string_view caseName = "runCommand";
  std::string _0;
  friend bool operator==(const runCommand&, const runCommand&) = default;
};
QV_RECORD(runCommand, _0)
struct move {
  static constexpr std::string_view caseName = "move";
  std::string from;
  std::optional<std::string> to;
  friend bool operator==(const move&, const move&) = default;
};
QV_RECORD(move, from, to)
// A unit case names itself, so it codes like the others.
QV_UNIT_CASE(stop)
}  // namespace action
using Action = std::variant<action::runCommand, action::move, action::stop>;

struct Flags : OptionSet<Flags, std::uint32_t> {
  using OptionSet::OptionSet;
};

template <class T>
std::string text(const T& value, const CodingContext& context = CodingContext::wire()) {
  auto encoded = encodeText(value, context);
  EXPECT_TRUE(encoded.has_value());
  return encoded.value_or("");
}

TEST(Coder, SmallRecordIsFourteenBytes) {
  EXPECT_EQ(text(Sequence{7}), R"({"sequence":7})");
  EXPECT_EQ(text(Sequence{7}).size(), 14u);
  EXPECT_EQ(text(Empty{}), "{}");
}

TEST(Coder, FullRecordRoundTripsAndOmitsAbsentOptionals) {
  const Item item{.id = ItemID{*Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")},
                  .name = "a",
                  .note = std::nullopt,
                  .flag = true,
                  .size = std::numeric_limits<std::uint64_t>::max(),
                  .small = -5,
                  .ratio = 0.5,
                  .at = timestampFromMicroseconds(1'000'500),
                  .data = Bytes{1, 2, 3},
                  .paths = {{"a", "b"}, {}},
                  .labels = {{"k", "v"}},
                  .tier = Tier::native,
                  .tiers = {Tier::native, Tier::generic}};
  const std::string json = text(item);
  EXPECT_EQ(json,
            R"({"id":{"rawValue":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},"name":"a","flag":true,)"
            R"("size":18446744073709551615,"small":-5,"ratio":0.5,"at":1001,"data":"AQID","paths":[["a","b"],[]],)"
            R"("labels":{"k":"v"},"tier":"native","tiers":["generic","native"]})");
  auto back = decodeText<Item>(json);
  ASSERT_TRUE(back.has_value()) << back.error().path << ": " << back.error().message;
  Item expected = item;
  expected.at = timestampFromMicroseconds(1'001'000);  // milliseconds on the wire
  EXPECT_EQ(*back, expected);
}

TEST(Coder, DecodingRules) {
  struct Case {
    const char* json;
    bool succeeds;
    const char* path;  // of the failure
  };
  const Case cases[] = {
      {R"({"sequence":7})", true, ""},
      {R"({"sequence":7,"other":[1,2]})", true, ""},     // unknown keys are ignored
      {R"({"sequence":3.0})", true, ""},                 // an integral float is held exactly
      {R"({"sequence":3.5})", false, "$.sequence"},
      {R"({"sequence":"3"})", false, "$.sequence"},
      {R"({"sequence":true})", false, "$.sequence"},
      {R"({"sequence":null})", false, "$.sequence"},     // null is missing for a required key
      {R"({})", false, "$.sequence"},
      {R"({"sequence":9223372036854775808})", false, "$.sequence"},
      {R"({"sequence":1e300})", false, "$.sequence"},
      {R"([])", false, "$"},
      {R"(nope)", false, "$"},
  };
  for (const auto& c : cases) {
    auto result = decodeText<Sequence>(c.json);
    EXPECT_EQ(result.has_value(), c.succeeds) << c.json;
    if (!c.succeeds && !result) {
      EXPECT_EQ(result.error().path, c.path) << c.json;
    }
  }
  EXPECT_EQ(decodeText<Sequence>(R"({"sequence":3.0})")->sequence, 3);
}

struct Wide {
  std::uint64_t u = 0;
  std::int32_t i = 0;
  bool b = false;
};
QV_RECORD(Wide, u, i, b)

TEST(Coder, IntegerRangesAndBooleans) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"u":18446744073709551615,"i":2147483647,"b":false})", true},
      {R"({"u":18446744073709551616,"i":0,"b":false})", false},  // 2^64 parses as a float
      {R"({"u":-1,"i":0,"b":false})", false},
      {R"({"u":0,"i":2147483648,"b":false})", false},
      {R"({"u":0,"i":-2147483649,"b":false})", false},
      {R"({"u":0,"i":0,"b":1})", false},
      {R"({"u":0,"i":0,"b":"true"})", false},
  };
  for (const auto& [json, succeeds] : cases) EXPECT_EQ(decodeText<Wide>(json).has_value(), succeeds) << json;
}

TEST(Coder, OptionalAbsentOrNull) {
  const auto parsed = decodeText<Item>(
      R"({"id":{"rawValue":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"},"name":"x","note":null,"flag":false,"size":0,)"
      R"("small":0,"ratio":1,"at":0,"data":"","paths":[],"labels":{},"tier":"generic","tiers":[]})");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().path << parsed.error().message;
  EXPECT_FALSE(parsed->note.has_value());
  EXPECT_EQ(textForm(parsed->id), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
}

TEST(Coder, Enumerations) {
  EXPECT_EQ(decode<Tier>(Json("native")).value(), Tier::native);
  for (const Json& bad : {Json("Native"), Json(""), Json(2)}) EXPECT_FALSE(decode<Tier>(bad).has_value()) << bad.dump();
  EXPECT_EQ(decode<Discriminator>(Json("somethingNew")).value(), Discriminator::unknown);
  EXPECT_FALSE(decode<Discriminator>(Json(1)).has_value());  // tolerance covers strings only
  EXPECT_EQ(text(Language::default_), R"("default")");
  EXPECT_EQ(decode<Language>(Json("ru")).value(), Language::russian);
  EXPECT_FALSE(fromRaw<Language>("english").has_value());
  // Enum sets: duplicates count once, unknown texts fail, written in declaration order.
  EXPECT_EQ(decode<EnumSet<Tier>>(Json::parse(R"(["native","native","generic"])")).value(),
            (EnumSet<Tier>{Tier::generic, Tier::native}));
  EXPECT_FALSE(decode<EnumSet<Tier>>(Json::parse(R"(["native","gold"])")).has_value());
  EXPECT_EQ(text(EnumSet<Tier>{Tier::native, Tier::generic}), R"(["generic","native"])");
}

TEST(Coder, SingleKeyUnions) {
  EXPECT_EQ(text(Action{action::runCommand{"ls"}}), R"({"runCommand":{"_0":"ls"}})");
  EXPECT_EQ(text(Action{action::move{"a", std::nullopt}}), R"({"move":{"from":"a"}})");
  EXPECT_EQ(text(Action{action::stop{}}), R"({"stop":{}})");

  EXPECT_EQ(decodeText<Action>(R"({"move":{"from":"a","to":"b","x":1},"unknown":3})").value(),
            (Action{action::move{"a", "b"}}));
  EXPECT_EQ(decodeText<Action>(R"({"stop":{}})").value(), Action{action::stop{}});
  for (const char* bad : {R"({})", R"({"stop":{},"move":{"from":"a"}})", R"({"unknown":{}})"}) {
    auto result = decodeText<Action>(bad);
    ASSERT_FALSE(result.has_value()) << bad;
    EXPECT_EQ(result.error().message, "Invalid number of keys found, expected one.") << bad;
  }
  for (const char* bad : {R"({"stop":null})", R"({"stop":"x"})", R"({"move":{}})", R"("stop")"})
    EXPECT_FALSE(decodeText<Action>(bad).has_value()) << bad;
}

TEST(Coder, IdentifiersAndOptionSets) {
  EXPECT_EQ(text(DeviceID{""}), R"({"rawValue":""})");
  EXPECT_EQ(text(ProcessID{-1}), R"({"rawValue":-1})");
  EXPECT_FALSE(decodeText<ProcessID>(R"({"rawValue":2147483648})").has_value());
  EXPECT_FALSE(decodeText<ProcessID>(R"({"raw":1})").has_value());
  EXPECT_FALSE(decodeText<ItemID>(R"({"rawValue":"not-a-uuid"})").has_value());
  EXPECT_FALSE(decodeText<ItemID>(R"("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")").has_value());
  EXPECT_EQ(decodeText<ConnectionID>(R"("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")").value().rawValue,
            decodeText<ItemID>(R"({"rawValue":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})").value().rawValue);
  EXPECT_EQ(text(ConnectionID{Uuid{}}), R"("00000000-0000-0000-0000-000000000000")");
  EXPECT_EQ(text(Flags(47)), "47");
  EXPECT_EQ(decodeText<Flags>("47").value(), Flags(47));
  EXPECT_FALSE(decodeText<Flags>(R"("47")").has_value());
  EXPECT_FALSE(decodeText<Flags>("4294967296").has_value());
}

TEST(Coder, DefaultedMembersAndRenamedKeys) {
  EXPECT_EQ(decodeText<Lines>(R"({"count":2})").value(), (Lines{2, true}));
  EXPECT_EQ(decodeText<Lines>(R"({"count":2,"hidden":null})").value(), (Lines{2, true}));
  EXPECT_EQ(decodeText<Lines>(R"({"count":2,"hidden":false})").value(), (Lines{2, false}));
  EXPECT_EQ(text(Lines{2, true}), R"({"count":2,"hidden":true})");
}

TEST(Coder, DatesFollowTheContext) {
  EXPECT_EQ(text(timestampFromMicroseconds(1'500'000)), "1500");
  EXPECT_EQ(text(timestampFromMicroseconds(1'500'000), CodingContext::seconds()), "1.5");
  EXPECT_EQ(decode<Timestamp>(Json(1.5), CodingContext::seconds()).value(), timestampFromMicroseconds(1'500'000));
  EXPECT_FALSE(decode<Timestamp>(Json(1.5)).has_value());  // wire dates are whole milliseconds
  EXPECT_FALSE(decode<Timestamp>(Json(std::numeric_limits<std::int64_t>::max())).has_value());
}

TEST(Coder, WritingFailsAsAValue) {
  Item item;
  item.ratio = std::numeric_limits<double>::infinity();
  auto infinite = encode(item);
  ASSERT_FALSE(infinite.has_value());
  EXPECT_EQ(infinite.error().path, "$.ratio");
  item.ratio = 0;
  item.name = "\xff\xfe";
  EXPECT_FALSE(encodeText(item).has_value());  // invalid UTF-8 never throws
  EXPECT_FALSE(parseJson("\"\xff\"").has_value());
}

// encodeText writes straight from the values; the tree's text is what peers and stored files know.
TEST(Coder, TextMatchesTheTreeByteForByte) {
  const std::string strings[] = {"",
                                 "plain ascii / with slash",
                                 std::string("nul\0inside", 10),
                                 "\x01\x1f\x7f controls and delete",
                                 "\b\f\n\r\t \"quoted\" back\\slash",
                                 "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbf \xf4\x8f\xbf\xbf \xe0\xa0\x80"};
  const double numbers[] = {0.0, -0.0, 0.1, 1.0 / 3, 1e21, 1.5e-7, 123456789012345678.0, -2.5e300};
  for (const auto& name : strings) {
    for (const double ratio : numbers) {
      Item item;
      item.id = ItemID{*Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")};
      item.name = name;
      item.note = name + name;
      item.ratio = ratio;
      item.size = std::numeric_limits<std::uint64_t>::max();
      item.small = std::numeric_limits<std::int32_t>::min();
      item.labels = {{name, name}, {"b", ""}};
      item.paths = {{name}, {}};
      for (const auto* context : {&CodingContext::wire(), &CodingContext::seconds()}) {
        item.at = timestampFromMicroseconds(-1'234'567);
        const auto tree = dumpJson(encode(item, *context).value());
        ASSERT_TRUE(tree.has_value());
        EXPECT_EQ(text(item, *context), *tree) << name << " " << ratio;
      }
    }
  }
  const std::vector<Action> actions = {action::runCommand{"ls"}, action::move{"a", std::nullopt}, action::stop{}};
  EXPECT_EQ(text(actions), dumpJson(encode(actions).value()).value());
  EXPECT_EQ(text(std::vector<std::optional<Lines>>{std::nullopt, Lines{1, false}}), R"([null,{"count":1,"hidden":false}])");
  EXPECT_EQ(text(Json::parse(R"({"b":[1,-2,0.5,true,null,"\u00e9"],"a":{}})")), R"({"b":[1,-2,0.5,true,null,"é"],"a":{}})");
}

// Whatever the writer refuses is answered as the tree path answers it, error path included.
TEST(Coder, TextRefusalsMatchTheTree) {
  const std::string notText[] = {"\xff", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "ok\xc3"};
  for (const auto& name : notText) {
    Item item;
    item.labels = {{"k", name}};
    const auto failed = encodeText(item);
    ASSERT_FALSE(failed.has_value()) << name;
    EXPECT_EQ(failed.error().path, "$");
    // A value that cannot be written at all is reported before text that is not UTF-8.
    item.ratio = std::numeric_limits<double>::quiet_NaN();
    const auto both = encodeText(item);
    ASSERT_FALSE(both.has_value());
    EXPECT_EQ(both.error().path, "$.ratio");
  }
}

TEST(Coder, NestedFailurePath) {
  auto result = decodeText<std::vector<Sequence>>(R"([{"sequence":1},{"sequence":1},{"sequence":"x"}])");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().path, "$[2].sequence");
}

}  // namespace qv::coder_test
