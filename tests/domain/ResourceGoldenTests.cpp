// Golden JSON of every resource value that has a JSON form, and a typed round trip of one sample each.
#include <gtest/gtest.h>

#include "core/Coder.h"
#include "domain/CommandMarker.h"
#include "domain/ResourceDatabase.h"
#include "domain/ResourceFile.h"
#include "domain/ResourceSearch.h"
#include "domain/TerminalKey.h"

namespace qv::domain {
namespace {

template <class T>
void expectGolden(const T& sample, std::string_view golden) {
  EXPECT_EQ(qv::encodeText(sample).value(), golden);
  const auto decoded = qv::decodeText<T>(golden);
  ASSERT_TRUE(decoded) << golden << ": " << decoded.error().path << " " << decoded.error().message;
  EXPECT_EQ(*decoded, sample) << golden;
}

// Every case's raw text, in declaration order, as devices and stored files know them.
template <class E>
void expectRawValues(std::initializer_list<std::string_view> raws) {
  ASSERT_EQ(qv::caseCount<E>(), raws.size());
  std::size_t index = 0;
  for (auto raw : raws) {
    const auto value = static_cast<E>(index++);
    expectGolden(value, "\"" + std::string(raw) + "\"");
  }
}

TEST(ResourceGolden, EnumerationRawValues) {
  expectRawValues<TextEncoding>({"utf8", "utf16LittleEndian", "utf16BigEndian", "isoLatin1", "isoLatin2",
                                 "windowsCyrillic", "windowsLatin1", "macOSRoman", "ascii"});
  expectRawValues<FolderRole>({"home", "applications", "documents", "downloads", "desktop", "pictures", "music",
                               "movies", "library", "publicShare", "developer"});
  expectRawValues<SearchScope>({"names", "contents", "both"});
  expectRawValues<DatabaseObjectKind>({"table", "view", "virtualTable"});
  expectRawValues<DatabaseReadMode>({"live", "snapshot"});
  expectRawValues<DatabaseStop>({"rows", "bytes"});
  expectRawValues<DatabaseFilterRelation>({"equals", "notEquals", "contains", "less", "greater", "isNull", "isNotNull"});
  expectRawValues<DatabaseRejection>({"writes", "otherFile", "pragma", "multipleStatements", "tooLong", "notAChange"});
  expectRawValues<DatabaseEditRejection>({"notATable", "keyMismatch", "valueNotEditable", "sideEffects"});
  expectRawValues<DatabaseEngine>({"postgresql", "mysql"});
  expectRawValues<DatabaseEncryption>({"none", "required", "verified"});
  expectRawValues<SimulatorContainerKind>({"app", "group"});
  expectRawValues<ShellFamily>({"posix", "fish", "unknown"});
}

TEST(ResourceGolden, RecordsIdentifiersAndUnions) {
  expectGolden(DatabaseConnectionID{qv::Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E").value()},
               R"("0F8FAD5B-D9CB-469F-A165-70867728950E")");
  expectGolden(CommandMarkID{"0a1b2c3d"}, R"({"rawValue":"0a1b2c3d"})");
  expectGolden(CommandMark{CommandMarkID{"0a1b2c3d"}, "make test", qv::timestampFromMicroseconds(1'000)},
               R"({"id":{"rawValue":"0a1b2c3d"},"command":"make test","startedAt":1})");
  expectGolden(SecretPrompt{"Password:"}, R"({"hint":"Password:"})");
  expectGolden(TerminalModifiers::shift | TerminalModifiers::alt, "3");
  expectGolden(TerminalKey{TerminalKeyCase::function{12}}, R"({"function":{"_0":12}})");
  expectGolden(TerminalKey{TerminalKeyCase::deleteForward{}}, R"({"deleteForward":{}})");
  expectGolden(TerminalKeyAction{TerminalKeyActionCase::key{TerminalKeyCase::tab{}, TerminalModifiers::shift}},
               R"({"key":{"_0":{"tab":{}},"_1":1}})");
}

}  // namespace
}  // namespace qv::domain
