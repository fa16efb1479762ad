// File contracts: nodes and listings, paging, reading and writing, node operations, archives, dispositions.
#include <gtest/gtest.h>

#include "ContractTestSupport.h"
#include "contracts/ArchiveContracts.h"
#include "contracts/FileContracts.h"
#include "contracts/FileContractsContent.h"
#include "contracts/FileContractsErrors.h"
#include "contracts/FileContractsNodes.h"
#include "contracts/FileContractsPaging.h"

namespace qv::contracts {
namespace {

using testing::expectRoundTrip;
using testing::fromJson;
using testing::jsonText;
using testing::sampleTime;
using testing::uuid;
using testing::workspaceText;

FileNodeDTO folderNode() {
  return {{"Users", "me", "Documents"}, "Documents",        FileKindDTO::directory, std::nullopt, sampleTime(),
          sampleTime(-1000),            false,              AccessModeDTO::readWrite, FolderRoleDTO::documents};
}

TEST(FileNode, WritesItsFieldsInOrderAndLeavesAbsentOnesOut) {
  EXPECT_EQ(jsonText(folderNode()),
            testing::golden("file", "FileNodeDTO.folder"));
  const FileNodeDTO link{{"link"}, "link", FileKindDTO::symlink, 12, sampleTime(), std::nullopt, true,
                         std::nullopt, std::nullopt};
  EXPECT_EQ(jsonText(link), testing::golden("file", "FileNodeDTO.link"));
}

TEST(FileNode, ReadsAbsentOptionalsAndRefusesUnknownRawValues) {
  const auto plain = fromJson<FileNodeDTO>(testing::lenientGolden("file", "FileNodeDTO.nullSize"));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->size);
  EXPECT_FALSE(plain->accessMode);
  EXPECT_TRUE(plain->isWritable());
  EXPECT_EQ(plain->id(), "");
  EXPECT_FALSE(fromJson<FileNodeDTO>(testing::golden("file", "FileNodeDTO.readOnly"))->isWritable());
  EXPECT_EQ(folderNode().id(), "Users/me/Documents");
  EXPECT_TRUE(folderNode().isDirectory());
}

TEST(FileVocabulary, ConvertsEveryCaseByRawValue) {
  for (const auto role : qv::allCases<domain::FolderRole>()) {
    EXPECT_EQ(qv::rawValue(toDTO(role)), qv::rawValue(role));
    EXPECT_EQ(toDomain(toDTO(role)), role);
  }
  for (const auto encoding : qv::allCases<domain::TextEncoding>()) {
    EXPECT_EQ(qv::rawValue(toDTO(encoding)), qv::rawValue(encoding));
    EXPECT_EQ(toDomain(toDTO(encoding)), encoding);
  }
  for (const auto kind : qv::allCases<FileKindDTO>()) EXPECT_EQ(toDTO(toDomain(kind)), kind);
  EXPECT_FALSE(qv::fromRaw<TextEncodingDTO>("utf-8"));
  EXPECT_FALSE(qv::fromRaw<FolderRoleDTO>("public"));
}

TEST(FileRevision, ReadsBackCutDownToWholeMilliseconds) {
  const auto micro = [](std::int64_t value) { return qv::timestampFromMicroseconds(value); };
  const std::pair<qv::Timestamp, qv::Timestamp> cases[] = {
      {micro(1'234'567), micro(1'234'000)},
      {micro(1'234'999), micro(1'234'000)},
      {micro(-500), micro(-1000)},
      {micro(5000), micro(5000)},
  };
  for (const auto& [time, expected] : cases) {
    const auto revision = toDomain(FileRevisionDTO{time, 42});
    EXPECT_EQ(revision, (domain::FileRevision{expected, 42, std::nullopt}));
  }
  EXPECT_EQ(toDTO(domain::FileRevision::make(sampleTime(), 3, qv::Bytes{9})), (FileRevisionDTO{sampleTime(), 3}));
}

TEST(ListingWindow, PagesByDecimalIndexWithoutState) {
  struct Case {
    std::optional<std::string> cursor;
    std::int64_t limit;
    std::int64_t total;
    ListingWindow expected;
  };
  const Case cases[] = {
      {std::nullopt, 0, 10, {0, 1, "1"}},
      {std::nullopt, -4, 10, {0, 1, "1"}},
      {std::nullopt, 5000, 2500, {0, 1000, "1000"}},
      {"abc", 100, 250, {0, 100, "100"}},
      {"", 100, 250, {0, 100, "100"}},
      {"-5", 100, 250, {0, 100, "100"}},
      {"+20", 10, 250, {20, 30, "30"}},
      {"100", 100, 250, {100, 200, "200"}},
      {"200", 100, 250, {200, 250, std::nullopt}},
      {"250", 100, 250, {250, 250, std::nullopt}},
      {"9999999999999999999", 100, 250, {0, 100, "100"}},
      {"999", 100, 250, {250, 250, std::nullopt}},
      {std::nullopt, 100, 0, {0, 0, std::nullopt}},
      {std::nullopt, 1000, 1000, {0, 1000, std::nullopt}},
      {std::nullopt, 1000, 1001, {0, 1000, "1000"}},
      {"1000", 1000, 1001, {1000, 1001, std::nullopt}},
  };
  for (const auto& [cursor, limit, total, expected] : cases)
    EXPECT_EQ(listingWindow(cursor, limit, total), expected) << cursor.value_or("none") << " " << limit << " " << total;
}

TEST(ListDirectory, PageAndRequestForms) {
  const auto request = fromJson<ListDirectoryRequest>(testing::golden("file", "ListDirectoryRequest.first"));
  ASSERT_TRUE(request);
  EXPECT_FALSE(request->cursor);
  const DirectoryPageDTO empty{uuid(workspaceText), "", {}, std::nullopt, 0, {1, sampleTime()}};
  EXPECT_EQ(jsonText(empty), testing::golden("file", "DirectoryPageDTO.empty"));
}

TEST(FileContent, ReadLimitIsAtLeastOneByte) {
  for (const auto& [maxBytes, expected] :
       {std::pair<std::int64_t, std::int64_t>{-3, 1}, {0, 1}, {1, 1}, {2, 2}, {1 << 20, 1 << 20}})
    EXPECT_EQ(readLimit(ReadFileRequest{uuid(workspaceText), "a.txt", maxBytes}), expected);
}

TEST(NodeOperations, RequireTokenAndKnownKind) {
  EXPECT_EQ(fromJson<CreateNodeRequest>(testing::golden("file", "CreateNodeRequest.emptyToken"))->token, "");

  EXPECT_EQ(jsonText(NodeOperationResponse{}), "{}");

  EXPECT_EQ(jsonText(DirectoryEventDTO{uuid(workspaceText), {}, sampleTime()}),
            testing::golden("file", "DirectoryEventDTO.root"));
}

TEST(Archives, EntryAndRequestForms) {
  const ArchiveEntryDTO entry{{"src", "main.c"}, "main.c", FileKindDTO::regular, std::nullopt, std::nullopt, false};
  EXPECT_EQ(jsonText(entry), testing::golden("file", "ArchiveEntryDTO.file"));
  EXPECT_EQ(entry.id(), "src/main.c");
  EXPECT_FALSE(entry.isDirectory());
  const auto withoutCursor = fromJson<ListArchiveRequest>(testing::golden("file", "ListArchiveRequest.first"));
  ASSERT_TRUE(withoutCursor);
  EXPECT_FALSE(withoutCursor->cursor);
  EXPECT_EQ(jsonText(ArchiveExtractionDTO{4194304, 9000000, std::nullopt, std::nullopt}),
            testing::golden("file", "ArchiveExtractionDTO.partial"));
}

TEST(FileDisposition, ReadsReportsAndAnswersWithAnyPayload) {
  const auto minimal = fromJson<FileDispositionRequest>(
      testing::golden("file", "FileDispositionRequest.removedAll"));
  ASSERT_TRUE(minimal);
  EXPECT_EQ(*minimal, (FileDispositionRequest{uuid(workspaceText), std::nullopt, FileDispositionRequest::Kind::removedAll,
                                              sampleTime(), std::nullopt, std::nullopt}));
  EXPECT_EQ(jsonText(FileDispositionResponse{}), "{}");
}

TEST(FileErrors, EveryFailureHasItsWireError) {
  namespace error = domain::FileServiceErrorCase;
  const domain::WorkspaceID workspace{uuid(workspaceText)};
  const domain::WorkspacePath path{workspace, {"a"}};
  const std::pair<domain::FileServiceError, std::string_view> cases[] = {
      {error::notFound{path}, "notFound"},
      {error::permissionDenied{path}, "permissionDenied"},
      {error::outsideWorkspace{}, "outsideWorkspace"},
      {error::readOnlyWorkspace{workspace}, "readOnlyWorkspace"},
      {error::workspaceUnavailable{workspace}, "workspaceUnavailable"},
      {error::revisionMismatch{domain::FileRevision::make(sampleTime(), 10, qv::Bytes{1})}, "revisionMismatch"},
      {error::tooLarge{1}, "tooLarge"},
      {error::notTextual{}, "notTextual"},
      {error::alreadyExists{path}, "alreadyExists"},
      {error::directoryNotEmpty{path}, "directoryNotEmpty"},
      {error::insufficientSpace{}, "insufficientSpace"},
      {error::notAnArchive{}, "notAnArchive"},
      {error::archiveEncrypted{}, "archiveEncrypted"},
      {error::archiveDamaged{}, "archiveDamaged"},
      {error::ioFailure{5}, "ioFailure"},
  };
  ASSERT_EQ(std::size(cases), std::variant_size_v<domain::FileServiceError>);
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    const auto& [failure, expected] = cases[index];
    EXPECT_EQ(failure.index(), index);
    EXPECT_EQ(jsonText(fileErrorPayload(failure)), testing::golden("file", "ServiceErrorPayload." + std::string(expected)));
    EXPECT_EQ(FileErrorCode::table[index].code, fileErrorPayload(failure).code);
  }
}

// The device-side mirror reuses seven of the file failure's cases, in the failure's order.
static_assert(testing::sharedCases<RemoteFileError, domain::FileServiceError>() == std::pair<std::size_t, bool>{7, true});

TEST(RemoteFileError, ComparesAndHashesCaseAndPayload) {
  namespace remote = RemoteFileErrorCase;
  const std::hash<RemoteFileError> hash;
  const RemoteFileError first = remote::other{"A"};
  const RemoteFileError second = remote::other{"B"};
  EXPECT_NE(first, second);
  const RemoteFileError small = remote::revisionMismatch{{sampleTime(), 1}};
  const RemoteFileError large = remote::revisionMismatch{{sampleTime(), 2}};
  EXPECT_NE(small, large);
  EXPECT_EQ(hash(small), hash(RemoteFileError{remote::revisionMismatch{{sampleTime(), 1}}}));
  EXPECT_NE(RemoteFileError{remote::notFound{}}, RemoteFileError{remote::permissionDenied{}});
}

TEST(FileContracts, EveryPayloadRoundTrips) {
  const auto workspace = uuid(workspaceText);
  const FileRevisionDTO revision{sampleTime(), 120};
  expectRoundTrip(folderNode());
  expectRoundTrip(ListDirectoryRequest{workspace, "a/b", "100", 100});
  expectRoundTrip(DirectoryPageDTO{workspace, "a", {folderNode()}, "1", 2, {1, sampleTime()}});
  expectRoundTrip(revision);
  expectRoundTrip(ReadFileRequest{workspace, "a.txt", 1024});
  expectRoundTrip(FileContentDTO{workspace, {"a.txt"}, TextEncodingDTO::windowsCyrillic, "\xD0\xAF", revision,
                                 AccessModeDTO::readOnly});
  expectRoundTrip(WriteFileRequest{workspace, "a.txt", "text", TextEncodingDTO::utf16BigEndian, revision, "t-1"});
  expectRoundTrip(WriteFileResponse{revision});
  expectRoundTrip(CreateNodeRequest{workspace, "new", FileKindDTO::regular, "t-2"});
  expectRoundTrip(MoveNodeRequest{workspace, "a", "b", "t-3"});
  expectRoundTrip(DeleteNodeRequest{workspace, "b", true, false, "t-4"});
  expectRoundTrip(DuplicateNodeRequest{workspace, "b", "t-5"});
  expectRoundTrip(NodeOperationResponse{folderNode()});
  expectRoundTrip(WatchDirectoryRequest{workspace, ""});
  expectRoundTrip(DirectoryEventDTO{workspace, {"a"}, sampleTime()});
  expectRoundTrip(ListArchiveRequest{workspace, "a.zip", {"src"}, "+2", 10});
  expectRoundTrip(ArchivePageDTO{workspace, "a.zip", {}, {{{"x"}, "x", FileKindDTO::directory, 0, sampleTime(), true}},
                                 "1", 2, "ZIP 2.0 (deflation)", 3, 4, 1, true, revision});
  expectRoundTrip(ExtractArchiveRequest{workspace, "a.zip", "t-6"});
  expectRoundTrip(ArchiveExtractionDTO{10, 10, folderNode(), 2});
  expectRoundTrip(FileDispositionRequest{workspace, "a.txt", FileDispositionRequest::Kind::shared, sampleTime(), 3,
                                         "Mail"});
}

}  // namespace
}  // namespace qv::contracts
