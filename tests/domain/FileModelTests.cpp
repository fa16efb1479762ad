// The file model: revision rounding, entry identity, the raw-valued enumerations and the file failures.
#include <gtest/gtest.h>

#include "DomainTestSupport.h"
#include "core/Coder.h"
#include "domain/FileServiceError.h"
#include "domain/ResourceFile.h"

namespace qv::domain {
namespace {

using test::kWorkspace;
const WorkspaceID kOtherWorkspace{qv::Uuid::parse("1F8FAD5B-D9CB-469F-A165-70867728950E").value()};

TEST(FileRevision, TimesRoundDownToWholeMilliseconds) {
  const struct {
    std::int64_t microseconds;
    std::int64_t stored;
  } cases[] = {
      {1'234'567, 1'234'000},  // 1.2345678 s
      {1'234'999, 1'234'000},  // 1.2349999 s keeps 1.234, never 1.235
      {-500, -1'000},          // 0.0005 s before 1970 goes to 0.001 s before it
      {-1'000, -1'000},
      {0, 0},
  };
  for (const auto& row : cases) {
    const auto revision = FileRevision::make(qv::timestampFromMicroseconds(row.microseconds), 7);
    EXPECT_EQ(qv::microsecondsSince1970(revision.modifiedAt), row.stored) << row.microseconds;
    EXPECT_EQ(revision.size, 7);
  }
}

TEST(FileRevision, DigestTakesPartInEquality) {
  const auto time = qv::timestampFromMicroseconds(5'000);
  EXPECT_NE(FileRevision::make(time, 3, qv::Bytes{1}), FileRevision::make(time, 3));
  EXPECT_EQ(FileRevision::make(time, 3), FileRevision::make(time + std::chrono::microseconds(999), 3));
}

TEST(FileNode, IdentityIsThePathAlone) {
  const WorkspacePath path{kWorkspace, {"src", "main.cpp"}};
  const FileNode small{path, "main.cpp", FileKind::regular, 10, {}, false};
  const FileNode large{path, "main.cpp", FileKind::regular, 20, {}, false};
  EXPECT_EQ(small.id(), large.id());
  EXPECT_NE(small, large);
}

TEST(FileEnumerations, RawValuesAreExactAndEncodeAsStrings) {
  EXPECT_EQ(qv::fromRaw<TextEncoding>("utf8"), TextEncoding::utf8);
  for (const char* text : {"UTF8", "utf-8", "Utf8", ""}) EXPECT_FALSE(qv::fromRaw<TextEncoding>(text)) << text;
  EXPECT_FALSE(qv::fromRaw<FolderRole>("public"));
  EXPECT_EQ(qv::rawValue(FolderRole::publicShare), "publicShare");
  EXPECT_EQ(qv::caseCount<TextEncoding>(), 9u);
  EXPECT_EQ(qv::caseCount<FolderRole>(), 11u);

  EXPECT_EQ(qv::encodeText(TextEncoding::utf16LittleEndian).value(), R"("utf16LittleEndian")");
  EXPECT_EQ(qv::encodeText(FolderRole::developer).value(), R"("developer")");
  for (auto encoding : qv::allCases<TextEncoding>())
    EXPECT_EQ(qv::decode<TextEncoding>(qv::encode(encoding).value()).value(), encoding);
  for (auto role : qv::allCases<FolderRole>()) EXPECT_EQ(qv::decode<FolderRole>(qv::encode(role).value()).value(), role);
  EXPECT_FALSE(qv::decodeText<FolderRole>(R"("public")"));
}

TEST(FileFailures, PayloadsDecideEquality) {
  const auto time = qv::timestampFromMicroseconds(0);
  using namespace FileServiceErrorCase;
  EXPECT_NE(FileServiceError{revisionMismatch{FileRevision::make(time, 1, qv::Bytes{1})}},
            FileServiceError{revisionMismatch{FileRevision::make(time, 1, qv::Bytes{2})}});
  const FileServiceError here = notFound{{kWorkspace, {"a"}}};
  const FileServiceError there = notFound{{kOtherWorkspace, {"a"}}};
  EXPECT_NE(here, there);
  const TransferError tenOfTwelve = TransferErrorCase::sizeMismatch{10, 12};
  const TransferError twelveOfTen = TransferErrorCase::sizeMismatch{12, 10};
  EXPECT_NE(tenOfTwelve, twelveOfTen);
  EXPECT_EQ(tenOfTwelve, TransferError(TransferErrorCase::sizeMismatch{10, 12}));
  // Paths compare by canonical equivalence.
  const FileServiceError precomposed = alreadyExists{{kWorkspace, {"caf\u00e9"}}};
  const FileServiceError decomposed = alreadyExists{{kWorkspace, {"cafe\u0301"}}};
  EXPECT_EQ(precomposed, decomposed);
}

}  // namespace
}  // namespace qv::domain
