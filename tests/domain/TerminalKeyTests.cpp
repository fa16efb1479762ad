// Terminal keys: the bytes of every key and modifier, text and control letters, the JSON form, the key
// bar's catalog and the sticky modifiers.
#include <gtest/gtest.h>

#include <set>

#include "core/Coder.h"
#include "domain/TerminalKeyCatalog.h"

namespace qv::domain {
namespace {

using namespace TerminalKeyCase;
constexpr TerminalModifiers kNone{};
constexpr TerminalModifiers kShift = TerminalModifiers::shift;
constexpr TerminalModifiers kAlt = TerminalModifiers::alt;
constexpr TerminalModifiers kControl = TerminalModifiers::control;

qv::Bytes seq(std::string_view text) { return qv::Bytes::fromText(text); }

TEST(TerminalModifiers, ParameterCountsTheNamedBits) {
  const std::pair<TerminalModifiers, std::int64_t> cases[] = {
      {kNone, 1},           {kShift, 2},          {kAlt, 3},      {kShift | kAlt, 4},
      {kControl, 5},        {kShift | kControl, 6}, {kAlt | kControl, 7}, {kShift | kAlt | kControl, 8},
      {TerminalModifiers{8}, 1},
  };
  for (const auto& [modifiers, parameter] : cases) EXPECT_EQ(modifiers.parameter(), parameter) << modifiers.rawValue;
}

TEST(TerminalKeySequence, KeyBytes) {
  const struct {
    TerminalKey key;
    TerminalModifiers modifiers;
    std::string_view bytes;
  } cases[] = {
      {escape{}, kNone, "\x1b"},
      {escape{}, kAlt, "\x1b\x1b"},
      {escape{}, kControl, "\x1b"},
      {tab{}, kNone, "\t"},
      {tab{}, kShift, "\x1b[Z"},
      {tab{}, kAlt, "\x1b\t"},
      {tab{}, kAlt | kShift, "\x1b\x1b[Z"},
      {tab{}, kControl, "\t"},
      {enter{}, kNone, "\r"},
      {enter{}, kControl, "\r"},
      {enter{}, kAlt, "\x1b\r"},
      {backspace{}, kShift, "\x7f"},
      {backspace{}, kAlt, "\x1b\x7f"},
      {up{}, kNone, "\x1b[A"},
      {up{}, kControl, "\x1b[1;5A"},
      {up{}, TerminalModifiers{8}, "\x1b[1;1A"},
      {down{}, kShift, "\x1b[1;2B"},
      {left{}, kNone, "\x1b[D"},
      {right{}, kNone, "\x1b[C"},
      {home{}, kNone, "\x1b[H"},
      {end{}, kAlt, "\x1b[1;3F"},
      {insert{}, kNone, "\x1b[2~"},
      {deleteForward{}, kShift, "\x1b[3;2~"},
      {pageUp{}, kNone, "\x1b[5~"},
      {pageDown{}, kShift | kAlt | kControl, "\x1b[6;8~"},
      {function{1}, kNone, "\x1bOP"},
      {function{4}, kNone, "\x1bOS"},
      {function{1}, kShift, "\x1b[1;2P"},
      {function{5}, kControl, "\x1b[15;5~"},
      {function{6}, kNone, "\x1b[17~"},
      {function{12}, kNone, "\x1b[24~"},
      {function{0}, kNone, ""},
      {function{13}, kShift, ""},
      {function{-1}, kNone, ""},
  };
  for (const auto& row : cases)
    EXPECT_EQ(TerminalKeySequence::bytes(row.key, row.modifiers), seq(row.bytes))
        << row.key.index() << " " << row.modifiers.rawValue;
}

TEST(TerminalKeySequence, TextAndControlBytes) {
  const std::pair<const char*, std::optional<std::uint8_t>> controls[] = {
      {" ", 0x00}, {"@", 0x00}, {"a", 0x01}, {"A", 0x01}, {"z", 0x1A}, {"[", 0x1B}, {"\\", 0x1C},
      {"]", 0x1D}, {"^", 0x1E}, {"_", 0x1F}, {"?", std::nullopt}, {"1", std::nullopt}, {"/", std::nullopt},
      {"\u00e9", std::nullopt}, {"e\u0301", 0x05}, {"ab", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [character, byte] : controls) EXPECT_EQ(TerminalKeySequence::controlByte(character), byte) << character;

  EXPECT_EQ(TerminalKeySequence::bytes("ab", kControl), seq("ab"));
  EXPECT_EQ(TerminalKeySequence::bytes("ab", kControl | kAlt), seq("\x1b" "ab"));
  EXPECT_EQ(TerminalKeySequence::bytes("c", kControl | kAlt), seq("\x1b\x03"));
  EXPECT_EQ(TerminalKeySequence::bytes("1", kControl), seq("1"));
  EXPECT_EQ(TerminalKeySequence::bytes("B", kShift), seq("B"));
}

TEST(TerminalKeyAction, BytesWithHeldModifiersAndLineEnds) {
  using namespace TerminalKeyActionCase;
  EXPECT_EQ(bytes(control{"xe"}, kAlt), seq("\x18\x05"));
  EXPECT_EQ(bytes(control{"?"}, kNone), seq(""));
  EXPECT_EQ(bytes(control{"a1b"}, kNone), seq("\x01\x02"));
  EXPECT_EQ(bytes(interrupt{}, kAlt), seq("\x03"));
  EXPECT_EQ(bytes(key{up{}, kShift}, kControl), seq("\x1b[1;6A"));
  EXPECT_EQ(bytes(text{"b", kAlt}, kNone), seq("\x1b" "b"));
  EXPECT_EQ(bytes(text{"c", kNone}, kControl), seq("\x03"));

  EXPECT_TRUE(takesModifiers(key{up{}, kNone}));
  EXPECT_TRUE(takesModifiers(text{"a", kNone}));
  EXPECT_FALSE(takesModifiers(control{"a"}));
  EXPECT_FALSE(takesModifiers(interrupt{}));

  const std::pair<TerminalKeyAction, bool> submits[] = {
      {key{enter{}, kNone}, true},  {key{enter{}, kControl | kShift}, true}, {key{enter{}, kAlt}, false},
      {control{"M"}, true},         {control{"m"}, true},                    {control{"xo"}, true},
      {control{"j"}, true},         {control{"c"}, false},                   {text{"\n", kNone}, false},
      {interrupt{}, false},
  };
  for (const auto& [action, expected] : submits) EXPECT_EQ(submitsLine(action), expected) << action.index();
}

TEST(TerminalKeyAction, GoldenJsonAndRoundTrip) {
  using namespace TerminalKeyActionCase;
  const std::pair<TerminalKeyAction, const char*> golden[] = {
      {key{up{}, kControl}, R"({"key":{"_0":{"up":{}},"_1":4}})"},
      {key{function{5}, kNone}, R"({"key":{"_0":{"function":{"_0":5}},"_1":0}})"},
      {text{"b", kAlt}, R"({"text":{"_0":"b","_1":2}})"},
      {control{"xe"}, R"({"control":{"_0":"xe"}})"},
      {interrupt{}, R"({"interrupt":{}})"},
  };
  for (const auto& [action, json] : golden) {
    EXPECT_EQ(qv::encodeText(action).value(), json);
    EXPECT_EQ(qv::decodeText<TerminalKeyAction>(json).value(), action) << json;
  }
  EXPECT_EQ(qv::encodeText(TerminalKey{pageUp{}}).value(), R"({"pageUp":{}})");
  EXPECT_EQ(qv::encodeText(kShift | kControl).value(), "5");

  for (const char* json : {R"({"key":{"_0":{"up":{}},"_1":0},"text":{"_0":"a","_1":0}})", R"({"press":{}})", R"({})"}) {
    const auto decoded = qv::decodeText<TerminalKeyAction>(json);
    ASSERT_FALSE(decoded) << json;
    EXPECT_EQ(decoded.error().message, "Invalid number of keys found, expected one.") << json;
  }
  const auto missing = qv::decodeText<TerminalKeyAction>(R"({"text":{"_0":"a"}})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().path, "$.text._1");
}

TEST(TerminalKeyCatalog, ContentAndLookup) {
  using TerminalKeyCatalog::Section;
  EXPECT_EQ(TerminalKeyCatalog::essentials().size(), 6u);
  const std::pair<Section, std::size_t> sizes[] = {
      {Section::movement, 7}, {Section::editing, 21}, {Section::recall, 10}, {Section::signals, 6}, {Section::functionKeys, 12}};
  std::set<std::string> labels;
  std::size_t total = TerminalKeyCatalog::essentials().size();
  for (const auto& cap : TerminalKeyCatalog::essentials()) labels.insert(cap.label);
  for (const auto& [section, size] : sizes) {
    EXPECT_EQ(TerminalKeyCatalog::caps(section).size(), size) << qv::rawValue(section);
    total += size;
    for (const auto& cap : TerminalKeyCatalog::caps(section)) labels.insert(cap.label);
  }
  EXPECT_EQ(labels.size(), total);
  EXPECT_EQ(TerminalKeyCatalog::title(Section::recall), "History and screen");
  EXPECT_FALSE(qv::fromRaw<Section>("Movement"));

  EXPECT_EQ(TerminalKeyCatalog::cap("\u232B")->accessibility, "Delete a character");
  EXPECT_EQ(TerminalKeyCatalog::cap("F12")->action,
            TerminalKeyAction(TerminalKeyActionCase::key{function{12}, kNone}));
  EXPECT_EQ(bytes(TerminalKeyCatalog::cap("^X^E")->action, kNone), seq("\x18\x05"));
  EXPECT_EQ(bytes(TerminalKeyCatalog::cap("^\\")->action, kNone), seq("\x1c"));
  for (const char* missing : {"F13", "Esc", "/"}) EXPECT_FALSE(TerminalKeyCatalog::cap(missing)) << missing;

  EXPECT_EQ(TerminalKeyCatalog::symbols().size(), 32u);
  EXPECT_EQ(std::set<std::string_view>(TerminalKeyCatalog::symbols().begin(), TerminalKeyCatalog::symbols().end()).size(), 32u);
  EXPECT_EQ(TerminalKeyCatalog::modifiers()[0].label, "ctrl");
  EXPECT_EQ(TerminalKeyCatalog::modifiers()[0].modifier, kControl);
}

TEST(StickyModifiers, TapArmsLocksAndReleases) {
  using State = StickyModifiers::State;
  StickyModifiers sticky;
  sticky.tap(kControl);
  EXPECT_EQ(sticky.state(kControl), State::armed);
  sticky.tap(kControl);
  EXPECT_EQ(sticky.state(kControl), State::locked);
  sticky.tap(kControl);
  EXPECT_EQ(sticky.state(kControl), State::off);

  sticky.tap(kShift);
  EXPECT_EQ(sticky.consume(), kShift);
  EXPECT_EQ(sticky.consume(), kNone);

  sticky.tap(kAlt);
  sticky.tap(kAlt);
  EXPECT_EQ(sticky.consume(), kAlt);
  EXPECT_EQ(sticky.consume(), kAlt);

  sticky.armed = kControl;
  sticky.locked = kControl | kAlt;
  EXPECT_EQ(sticky.state(kControl), State::locked);
  sticky.reset();
  EXPECT_EQ(sticky.consume(), kNone);
  for (const auto& modifier : TerminalKeyCatalog::modifiers()) EXPECT_EQ(sticky.state(modifier.modifier), State::off);
}

}  // namespace
}  // namespace qv::domain
