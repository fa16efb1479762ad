// The watch companion's asks: their case-keyed JSON with its strict and lenient reading, their labels, and
// the shortcut keys with their terminal input and their derivation from key actions.
#include <gtest/gtest.h>

#include "ContractTestSupport.h"
#include "contracts/WatchAsk.h"

namespace qv::contracts {
namespace {

using testing::fromJson;
using testing::jsonText;
namespace Ask = WatchAskCase;
namespace Action = domain::TerminalKeyActionCase;
namespace Key = domain::TerminalKeyCase;

const auto session = testing::uuid("00112233-4455-6677-8899-AABBCCDDEEFF");

TEST(WatchAsk, DecodingNeedsExactlyOneCaseWhoseValueIsAnObject) {
  struct Case {
    const char* json;
    std::optional<std::size_t> index;
  };
  const std::vector<Case> cases = {
      {R"({"tail":{"session":"00112233-4455-6677-8899-AABBCCDDEEFF"},"overview":{}})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"later":{}})", std::nullopt},
      {R"({"overview":{},"later":{}})", 5},
      {R"({"disconnect":{}})", 4},
      {R"({"disconnect":{"ignored":1}})", 4},
      {R"({"disconnect":null})", std::nullopt},
      {R"({"disconnect":3})", std::nullopt},
      {R"({"disconnect":"x"})", std::nullopt},
      {R"({"builds":{}})", std::nullopt},
      {R"({"tail":{}})", std::nullopt},
      {R"({"press":{"session":"00112233-4455-6677-8899-AABBCCDDEEFF","key":"Enter"}})", std::nullopt},
      {R"({"decide":{"session":"00112233-4455-6677-8899-AABBCCDDEEFF","approval":"00112233-4455-6677-8899-AABBCCDDEEFF","decision":"allow","token":"00112233-4455-6677-8899-AABBCCDDEEFF"}})",
       std::nullopt},
      {R"({"transcript":{"session":"00112233-4455-6677-8899-AABBCCDDEEFF","before":null}})", 10},
      {R"({"scrollback":{"session":"00112233-4455-6677-8899-AABBCCDDEEFF"}})", 11},
      {R"({"places":{"workspace":null,"path":"src"}})", 14},
      {R"({"choose":{"session":"00112233-4455-6677-8899-AABBCCDDEEFF","picks":[0,2]}})", 3},
  };
  for (const auto& c : cases) {
    const auto read = fromJson<WatchAsk>(c.json);
    ASSERT_EQ(read.has_value(), c.index.has_value()) << c.json;
    if (read) {
      EXPECT_EQ(read->index(), *c.index) << c.json;
    }
  }
  const auto twoCases = qv::decodeText<WatchAsk>(R"({"tail":{},"overview":{}})");
  ASSERT_FALSE(twoCases);
  EXPECT_EQ(twoCases.error().path, "$");
  EXPECT_EQ(twoCases.error().message, "Invalid number of keys found, expected one.");
}

TEST(WatchAsk, AbsentOptionalsAreLeftOut) {
  EXPECT_EQ(jsonText(WatchAsk{Ask::transcript{session, std::nullopt}}),
            R"({"transcript":{"session":"00112233-4455-6677-8899-AABBCCDDEEFF"}})");
  EXPECT_EQ(jsonText(WatchAsk{Ask::scrollback{session, std::nullopt}}),
            R"({"scrollback":{"session":"00112233-4455-6677-8899-AABBCCDDEEFF"}})");
  EXPECT_EQ(jsonText(WatchAsk{Ask::places{std::nullopt, "src"}}), R"({"places":{"path":"src"}})");
  EXPECT_EQ(jsonText(WatchAsk{Ask::builds{WatchBuildsAskCase::accounts{}}}), R"({"builds":{"_0":{"accounts":{}}}})");
}

TEST(WatchAsk, LabelsNameTheAskWithoutItsContent) {
  const std::vector<std::pair<WatchAsk, std::string>> cases = {
      {Ask::terminals{}, "terminals"},
      {Ask::answer{session, "secret reply"}, "answer"},
      {Ask::press{session, WatchShortcut::enter}, "press.enter"},
      {Ask::press{session, WatchShortcut::endOfInput}, "press.endOfInput"},
      {Ask::scrollback{session, std::nullopt}, "scrollback"},
      {Ask::scrollback{session, WatchScrollbackCursor{session, 3}}, "scrollback.earlier"},
      {Ask::transcript{session, session}, "transcript"},
      {Ask::type{session, "cafe\u0301s"}, "type(5)"},
      {Ask::type{session, "\U0001F1E9\U0001F1EA\U0001F44D\U0001F3FD"}, "type(2)"},
      {Ask::message{session, ""}, "message(0)"},
      {Ask::decide{session, session, ApprovalDecisionDTO::reject, session}, "decide.reject"},
      {Ask::decide{session, session, ApprovalDecisionDTO::approve, session}, "decide.approve"},
      {Ask::connect{"desk"}, "connect"},
      {Ask::openTerminal{session, "/"}, "openTerminal"},
  };
  for (const auto& [ask, expected] : cases) EXPECT_EQ(label(ask), expected);
}

TEST(WatchShortcut, KeysSendTheirInputAndComeFromPlainKeyActions) {
  EXPECT_EQ(WatchShortcuts::inputBytes(WatchShortcut::yes), (qv::Bytes{0x79, 0x0D}));
  EXPECT_EQ(WatchShortcuts::inputBytes(WatchShortcut::left), (qv::Bytes{0x1B, 0x5B, 0x44}));
  EXPECT_EQ(WatchShortcuts::inputBytes(WatchShortcut::right), (qv::Bytes{0x1B, 0x5B, 0x43}));
  EXPECT_EQ(WatchShortcuts::inputBytes(WatchShortcut::interrupt), (qv::Bytes{0x03}));
  EXPECT_EQ(WatchShortcuts::inputBytes(WatchShortcut::endOfInput), (qv::Bytes{0x04}));

  auto every = WatchShortcuts::replyKeys();
  const auto navigation = WatchShortcuts::navigationKeys();
  every.insert(every.end(), navigation.begin(), navigation.end());
  std::sort(every.begin(), every.end());
  const auto all = qv::allCases<WatchShortcut>();
  EXPECT_EQ(every, std::vector<WatchShortcut>(all.begin(), all.end()));
  EXPECT_EQ(navigation.front(), WatchShortcut::up);
  EXPECT_EQ(qv::fromRaw<WatchShortcut>("Enter"), std::nullopt);

  using Mods = domain::TerminalModifiers;
  const domain::TerminalKeyAction enter = Action::key{Key::enter{}, {}};
  const std::vector<std::tuple<domain::TerminalKeyAction, Mods, std::optional<WatchShortcut>>> cases = {
      {enter, {}, WatchShortcut::enter},
      {enter, Mods::shift, std::nullopt},
      {Action::key{Key::enter{}, Mods::control}, {}, std::nullopt},
      {Action::key{Key::left{}, {}}, {}, WatchShortcut::left},
      {Action::key{Key::backspace{}, {}}, {}, std::nullopt},
      {Action::key{Key::function{1}, {}}, {}, std::nullopt},
      {Action::control{"d"}, {}, WatchShortcut::endOfInput},
      {Action::control{"D"}, {}, std::nullopt},
      {Action::control{"dd"}, {}, std::nullopt},
      {Action::text{"y", {}}, {}, std::nullopt},
      {Action::interrupt{}, {}, WatchShortcut::interrupt},
      {Action::interrupt{}, Mods{8}, std::nullopt},
  };
  for (const auto& [action, held, expected] : cases)
    EXPECT_EQ(WatchShortcuts::fromAction(action, held), expected) << testing::jsonText(action) << " " << held.rawValue;
}

}  // namespace
}  // namespace qv::contracts
