// The file service through its service face, on a real tree: routing and wire failures, paging, reads,
// saves with revisions and tokens, node operations, watching, archives and device-copy reports.
#include <gtest/gtest.h>

#include "AgentCore/files/FileServiceFixture.h"

namespace qv::agent::testing {
namespace {

using wire::MessageType;
using namespace std::chrono_literals;

class FileServiceTest : public FileServiceFixture {};

TEST_F(FileServiceTest, RoutingAndProtocolFailures) {
  writeText(root() / "a.txt", "alpha");
  EXPECT_EQ(code(MessageType::directoryChanged, with(R"("path":"")")), "UNSUPPORTED");
  EXPECT_EQ(code(MessageType{0x030C}, with(R"("path":"")")), "UNSUPPORTED");

  auto malformed = call(MessageType::writeFile, with(R"("path":"a.txt","text":"x")"));
  ASSERT_TRUE(failureOf(malformed));
  EXPECT_EQ(*failureOf(malformed), ServiceFailure::malformedMessage);
  EXPECT_EQ(readText(root() / "a.txt"), "alpha");

  const std::string unknown = R"({"workspace":"0E4A1B1C-3D2E-4F5A-8B9C-0D1E2F3A4B5C","path":"","limit":10})";
  auto unavailable = call(MessageType::listDirectory, unknown);
  ASSERT_TRUE(failureOf(unavailable));
  EXPECT_EQ(failureOf(unavailable)->code, "WORKSPACE_UNAVAILABLE");
  EXPECT_EQ(failureOf(unavailable)->domain, "file");
  EXPECT_FALSE(failureOf(unavailable)->retryable);
}

TEST_F(FileServiceTest, WireFailureCodesAndTheirDetails) {
  namespace Error = domain::FileServiceErrorCase;
  const domain::FileRevision current = domain::FileRevision::make(qv::timestampFromMicroseconds(1'000'000), 5);
  auto mismatch = FileService::failure(Error::revisionMismatch{current});
  ASSERT_TRUE(mismatch.details);
  EXPECT_EQ(mismatch.details->currentRevision, contracts::toDTO(current));
  EXPECT_FALSE(mismatch.details->limit);
  auto large = FileService::failure(Error::tooLarge{7});
  ASSERT_TRUE(large.details);
  EXPECT_EQ(large.details->limit, 7);
  EXPECT_FALSE(large.details->currentRevision);

  const domain::WorkspacePath path{domain::WorkspaceID{}, {"a"}};
  const domain::WorkspaceID id{};
  const std::pair<domain::FileServiceError, std::string_view> codes[] = {
      {Error::notFound{path}, "NOT_FOUND"},
      {Error::permissionDenied{path}, "PERMISSION_DENIED"},
      {Error::readOnlyWorkspace{id}, "READ_ONLY_WORKSPACE"},
      {Error::workspaceUnavailable{id}, "WORKSPACE_UNAVAILABLE"},
      {Error::revisionMismatch{current}, "REVISION_MISMATCH"},
      {Error::tooLarge{1}, "TOO_LARGE"},
      {Error::alreadyExists{path}, "ALREADY_EXISTS"},
      {Error::directoryNotEmpty{path}, "DIRECTORY_NOT_EMPTY"},
      {Error::ioFailure{5}, "IO_FAILURE"},
      {Error::outsideWorkspace{}, "OUTSIDE_WORKSPACE"},
      {Error::notTextual{}, "NOT_TEXTUAL"},
      {Error::insufficientSpace{}, "INSUFFICIENT_SPACE"},
      {Error::notAnArchive{}, "NOT_AN_ARCHIVE"},
      {Error::archiveEncrypted{}, "ARCHIVE_ENCRYPTED"},
      {Error::archiveDamaged{}, "ARCHIVE_DAMAGED"},
  };
  for (const auto& [error, code] : codes) {
    auto failure = FileService::failure(error);
    EXPECT_EQ(failure.code, code);
    EXPECT_EQ(failure.domain, "file");
    EXPECT_EQ(failure.retryable, code == "IO_FAILURE") << code;
    if (code != "REVISION_MISMATCH" && code != "TOO_LARGE") {
      EXPECT_FALSE(failure.details) << code;
    }
  }
}

TEST_F(FileServiceTest, ListingPagesAndCursors) {
  writeText(root() / "b.txt", "b");
  writeText(root() / "c.txt", "c");
  fs::create_directories(root() / "a-folder");
  auto first = answer<contracts::DirectoryPageDTO>(MessageType::listDirectory, with(R"("path":"","limit":2)"));
  EXPECT_EQ(first.path, "");
  EXPECT_EQ(first.totalCount, 3);
  ASSERT_EQ(first.entries.size(), 2u);
  EXPECT_EQ(first.entries[0].name, "a-folder");
  EXPECT_EQ(first.entries[0].kind, contracts::FileKindDTO::directory);
  EXPECT_FALSE(first.entries[0].size);
  EXPECT_EQ(first.entries[1].accessMode, contracts::AccessModeDTO::readWrite);
  EXPECT_EQ(first.cursor, "2");
  EXPECT_EQ(first.stateVersion.value, 1u);

  auto second = answer<contracts::DirectoryPageDTO>(MessageType::listDirectory,
                                                    with(R"("path":"","cursor":"2","limit":2)"));
  ASSERT_EQ(second.entries.size(), 1u);
  EXPECT_EQ(second.entries[0].name, "c.txt");
  EXPECT_EQ(second.entries[0].pathComponents, std::vector<std::string>{"c.txt"});
  EXPECT_FALSE(second.cursor);

  const struct {
    std::string fields;
    std::size_t entries;
    std::optional<std::string> cursor;
  } rows[] = {
      {R"("path":"","limit":0)", 1, "1"},
      {R"("path":"","limit":5000)", 3, std::nullopt},
      {R"("path":"","cursor":"abc","limit":1)", 1, "1"},
      {R"("path":"","cursor":"-4","limit":1)", 1, "1"},
      {R"("path":"","cursor":"","limit":1)", 1, "1"},
      {R"("path":"","cursor":"9","limit":1)", 0, std::nullopt},
  };
  for (const auto& row : rows) {
    auto page = answer<contracts::DirectoryPageDTO>(MessageType::listDirectory, with(row.fields));
    EXPECT_EQ(page.entries.size(), row.entries) << row.fields;
    EXPECT_EQ(page.cursor, row.cursor) << row.fields;
    EXPECT_EQ(page.totalCount, 3) << row.fields;
  }
  EXPECT_EQ(code(MessageType::listDirectory, with(R"("path":"b.txt","limit":5)")), "NOT_FOUND");
  EXPECT_EQ(code(MessageType::listDirectory, with(R"("path":"missing","limit":5)")), "NOT_FOUND");
}

// The owner's documents folder lies inside the shared folder.
class FolderRoleTest : public FileServiceFixture {
 protected:
  FileService::Parts parts() override {
    auto parts = FileServiceFixture::parts();
    writeText(base() / "config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + (root() / "Docs").string() + "\"\n");
    fs::create_directories(root() / "Docs");
    parts.systemFolders = std::make_shared<const files::SystemFolders>(
        files::SystemFolders::make({base() / "home", base() / "config", base() / "data"}));
    return parts;
  }
};

TEST_F(FolderRoleTest, AWellKnownFolderCarriesItsRoleAndAFileNever) {
  writeText(root() / "Docs.txt", "not a folder");
  auto page = answer<contracts::DirectoryPageDTO>(MessageType::listDirectory, with(R"("path":"","limit":10)"));
  ASSERT_EQ(page.entries.size(), 2u);
  EXPECT_EQ(page.entries[0].name, "Docs");
  EXPECT_EQ(page.entries[0].folderRole, contracts::FolderRoleDTO::documents);
  EXPECT_FALSE(page.entries[1].folderRole);
  auto made = answer<contracts::NodeOperationResponse>(MessageType::renameItem,
                                                       with(R"("fromPath":"Docs.txt","toPath":"Notes.txt","token":"")"));
  ASSERT_TRUE(made.node);
  EXPECT_FALSE(made.node->folderRole);
}

TEST_F(FileServiceTest, ReadsAreLimitedByTheDeviceAndByTheFrame) {
  writeText(root() / "one.txt", "x");
  writeText(root() / "two.txt", "xy");
  writeText(root() / "big.txt", std::string(5000, 'a'));
  auto one = answer<contracts::FileContentDTO>(MessageType::readFile, with(R"("path":"one.txt","maxBytes":0)"));
  EXPECT_EQ(one.text, "x");
  EXPECT_EQ(one.revision.size, 1);
  EXPECT_EQ(one.accessMode, contracts::AccessModeDTO::readWrite);

  auto tooLarge = call(MessageType::readFile, with(R"("path":"two.txt","maxBytes":-3)"));
  ASSERT_TRUE(failureOf(tooLarge));
  EXPECT_EQ(failureOf(tooLarge)->code, "TOO_LARGE");
  EXPECT_EQ(failureOf(tooLarge)->details->limit, 1);

  // The device may ask for anything: the frame's payload limit (4096 here) still holds.
  auto capped = call(MessageType::readFile, with(R"("path":"big.txt","maxBytes":100000000)"));
  ASSERT_TRUE(failureOf(capped));
  EXPECT_EQ(failureOf(capped)->code, "TOO_LARGE");
  EXPECT_EQ(failureOf(capped)->details->limit, 4096);

  // Escaped text that outgrows the frame once encoded is refused the same way.
  writeText(root() / "quotes.txt", std::string(3000, '"'));
  EXPECT_EQ(code(MessageType::readFile, with(R"("path":"quotes.txt","maxBytes":4096)")), "TOO_LARGE");

  fs::create_directories(root() / "folder");
  EXPECT_EQ(code(MessageType::readFile, with(R"("path":"folder","maxBytes":10)")), "NOT_FOUND");
  writeText(root() / "binary.bin", std::string("\xff\xfe\x00\xd8\x00", 5));
  EXPECT_EQ(code(MessageType::readFile, with(R"("path":"binary.bin","maxBytes":100)")), "NOT_TEXTUAL");
}

std::string revisionJson(const contracts::FileRevisionDTO& revision) {
  return std::string(wire::WireCodec().encode(revision)->asText());
}

// Two devices save one file at the revision both saw, at once: one save wins and the other is told of
// the newer file; never are both reported as saved while one of them is lost.
TEST_F(FileServiceTest, TwoSavesAtOneRevisionNeverBothSucceed) {
  const auto path = root() / "shared.txt";
  for (int round = 0; round < 100; ++round) {
    writeText(path, "original " + std::to_string(round));
    // A stamp well in the past, so a save made within the same clock tick can never carry the very
    // revision it replaced.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
    auto read = answer<contracts::FileContentDTO>(MessageType::readFile,
                                                  with(R"("path":"shared.txt","maxBytes":100)"));
    const auto save = [&](const std::string& text, const std::string& device) {
      auto request = makeRequest(
          MessageType::writeFile, domain::CapabilitySet::files,
          qv::Bytes::fromText(
              with(R"("path":"shared.txt","text":")" + text + R"(","encoding":"utf8","expectedRevision":)" +
                   revisionJson(read.revision) + R"(,"token":"S)" + std::to_string(round) + "\"")));
      request.session.device = domain::DeviceID{device};
      return asio::co_spawn(io.context(), service->handle(std::move(request)), asio::use_future);
    };
    auto first = save("saved by the first device", "DEVICE-A");
    auto second = save("the second device's save", "DEVICE-B");
    std::vector<ServiceOutcome> outcomes;
    outcomes.push_back(first.get());
    outcomes.push_back(second.get());
    int saved = 0;
    for (const auto& outcome : outcomes) {
      if (std::holds_alternative<ServiceOutcomeCase::response>(outcome)) {
        ++saved;
      } else {
        ASSERT_TRUE(failureOf(outcome)) << "round " << round;
        EXPECT_EQ(failureOf(outcome)->code, "REVISION_MISMATCH") << "round " << round;
      }
    }
    ASSERT_EQ(saved, 1) << "round " << round;
  }
}

TEST_F(FileServiceTest, SavesCheckTheRevisionAndTokensAnswerRepeats) {
  writeText(root() / "notes.txt", "first");
  auto read = answer<contracts::FileContentDTO>(MessageType::readFile, with(R"("path":"notes.txt","maxBytes":100)"));
  const auto save = [&](const std::string& path, const std::string& text, const contracts::FileRevisionDTO& expected,
                        const std::string& token) {
    return with(R"("path":")" + path + R"(","text":")" + text + R"(","encoding":"utf8","expectedRevision":)" +
                revisionJson(expected) + R"(,"token":")" + token + "\"");
  };
  auto saved = answer<contracts::WriteFileResponse>(MessageType::writeFile, save("notes.txt", "second", read.revision, "T1"));
  EXPECT_EQ(readText(root() / "notes.txt"), "second");
  EXPECT_EQ(saved.revision.size, 6);

  // A save at the old revision meets the newer file.
  auto conflict = call(MessageType::writeFile, save("notes.txt", "third", read.revision, "T2"));
  ASSERT_TRUE(failureOf(conflict));
  EXPECT_EQ(failureOf(conflict)->code, "REVISION_MISMATCH");
  EXPECT_EQ(failureOf(conflict)->details->currentRevision, saved.revision);
  EXPECT_FALSE(failureOf(conflict)->details->limit);

  // Someone else changes the file; the device repeats its first save: answered from memory, file untouched.
  writeText(root() / "notes.txt", "changed elsewhere");
  auto repeated = answer<contracts::WriteFileResponse>(MessageType::writeFile, save("notes.txt", "second", read.revision, "T1"));
  EXPECT_EQ(repeated.revision, saved.revision);
  EXPECT_EQ(readText(root() / "notes.txt"), "changed elsewhere");

  // The same token for another file is refused, never answered as a success; another device's T1 is its own.
  writeText(root() / "other.txt", "other");
  EXPECT_EQ(code(MessageType::writeFile, save("other.txt", "hijack", read.revision, "T1")), "ALREADY_EXISTS");
  EXPECT_EQ(readText(root() / "other.txt"), "other");
  EXPECT_EQ(code(MessageType::writeFile, save("other.txt", "x", read.revision, "T1"), "DEVICE-B"), "REVISION_MISMATCH");

  // Nothing there: the mismatch carries the expected revision itself, and no file appears.
  auto absent = call(MessageType::writeFile, save("new.txt", "x", read.revision, "T3"));
  ASSERT_TRUE(failureOf(absent));
  EXPECT_EQ(failureOf(absent)->code, "REVISION_MISMATCH");
  EXPECT_EQ(failureOf(absent)->details->currentRevision, read.revision);
  EXPECT_FALSE(fs::exists(root() / "new.txt"));
}

TEST_F(FileServiceTest, CreateMoveDeleteAndTheirFailures) {
  auto created = answer<contracts::NodeOperationResponse>(
      MessageType::createItem, with(R"("path":"src","kind":"directory","token":"C1")"));
  ASSERT_TRUE(created.node);
  EXPECT_EQ(created.node->kind, contracts::FileKindDTO::directory);
  EXPECT_EQ(created.node->pathComponents, std::vector<std::string>{"src"});
  EXPECT_TRUE(fs::is_directory(root() / "src"));
  auto file = answer<contracts::NodeOperationResponse>(MessageType::createItem,
                                                       with(R"("path":"src/main.c","kind":"regular","token":"")"));
  ASSERT_TRUE(file.node);
  EXPECT_EQ(file.node->size, 0);
  EXPECT_EQ(file.node->name, "main.c");

  const struct {
    MessageType type;
    std::string fields;
    std::string code;
  } failures[] = {
      {MessageType::createItem, R"("path":"src","kind":"directory","token":"")", "ALREADY_EXISTS"},
      {MessageType::createItem, R"("path":"link","kind":"symlink","token":"")", "IO_FAILURE"},
      {MessageType::createItem, R"("path":"no/such/folder","kind":"directory","token":"")", "NOT_FOUND"},
      {MessageType::renameItem, R"("fromPath":"missing","toPath":"x","token":"")", "NOT_FOUND"},
      {MessageType::deleteItem, R"("path":"src","permanently":false,"includingContents":false,"token":"")",
       "DIRECTORY_NOT_EMPTY"},
      {MessageType::duplicateItem, R"("path":"","token":"")", "NOT_FOUND"},
      {MessageType::duplicateItem, R"("path":"src","token":"")", "NOT_FOUND"},
  };
  for (const auto& row : failures) EXPECT_EQ(code(row.type, with(row.fields)), row.code) << row.fields;

  writeText(root() / "keep.txt", "keep");
  EXPECT_EQ(code(MessageType::renameItem, with(R"("fromPath":"src/main.c","toPath":"keep.txt","token":"")")),
            "ALREADY_EXISTS");
  EXPECT_EQ(readText(root() / "keep.txt"), "keep");
  EXPECT_TRUE(fs::exists(root() / "src/main.c"));

  auto moved = answer<contracts::NodeOperationResponse>(
      MessageType::renameItem, with(R"("fromPath":"src/main.c","toPath":"main.c","token":"M1")"));
  ASSERT_TRUE(moved.node);
  EXPECT_EQ(moved.node->pathComponents, std::vector<std::string>{"main.c"});
  // Repeated: nothing moves again, the answer describes the destination.
  auto again = answer<contracts::NodeOperationResponse>(
      MessageType::renameItem, with(R"("fromPath":"src/main.c","toPath":"main.c","token":"M1")"));
  EXPECT_EQ(again.node, moved.node);

  EXPECT_EQ(code(MessageType::deleteItem, with(R"("path":"main.c","permanently":false,"includingContents":false,"token":"D1")")), "OK");
  EXPECT_FALSE(fs::exists(root() / "main.c"));
  EXPECT_TRUE(fs::exists(temporary.path() / "Trash" / "files" / "main.c"));
  writeText(root() / "src/inner.txt", "inner");
  EXPECT_EQ(code(MessageType::deleteItem, with(R"("path":"src","permanently":true,"includingContents":true,"token":"")")), "OK");
  EXPECT_FALSE(fs::exists(root() / "src"));
}

TEST_F(FileServiceTest, DuplicatesTakeTheFirstFreeNumberAndLeaveNothingBehind) {
  writeText(root() / "notes", "n");
  writeText(root() / "notes 2", "2");
  writeText(root() / "notes 3", "3");
  auto copy = answer<contracts::NodeOperationResponse>(MessageType::duplicateItem, with(R"("path":"notes","token":"U1")"));
  ASSERT_TRUE(copy.node);
  EXPECT_EQ(copy.node->name, "notes 4");
  EXPECT_EQ(readText(root() / "notes 4"), "n");
  auto repeated = answer<contracts::NodeOperationResponse>(MessageType::duplicateItem, with(R"("path":"notes","token":"U1")"));
  ASSERT_TRUE(repeated.node);
  EXPECT_EQ(repeated.node->name, "notes 4");
  EXPECT_FALSE(fs::exists(root() / "notes 5"));

  fs::create_directories(root() / "full");
  writeText(root() / "full/a.txt", "a");
  for (int n = 2; n <= 1000; ++n) writeText(root() / "full" / ("a " + std::to_string(n) + ".txt"), "");
  EXPECT_EQ(code(MessageType::duplicateItem, with(R"("path":"full/a.txt","token":"")")), "ALREADY_EXISTS");
  EXPECT_EQ(std::distance(fs::directory_iterator(root() / "full"), fs::directory_iterator()), 1000);
}

TEST_F(FileServiceTest, TokensAreBoundedAndTheEmptyTokenIsNeverKept) {
  for (int n = 0; n < 257; ++n) {
    const auto name = "f" + std::to_string(n);
    ASSERT_EQ(code(MessageType::createItem, with(R"("path":")" + name + R"(","kind":"regular","token":"K)" +
                                                 std::to_string(n) + "\"")),
              "OK");
  }
  EXPECT_EQ(service->rememberedTokenCount(), FileService::rememberedTokens);
  // The first token is forgotten: its repetition runs again and meets the item it made.
  EXPECT_EQ(code(MessageType::createItem, with(R"("path":"f0","kind":"regular","token":"K0")")), "ALREADY_EXISTS");
  EXPECT_EQ(code(MessageType::createItem, with(R"("path":"f256","kind":"regular","token":"K256")")), "OK");
  const auto before = service->rememberedTokenCount();
  EXPECT_EQ(code(MessageType::createItem, with(R"("path":"g","kind":"regular","token":"")")), "OK");
  EXPECT_EQ(service->rememberedTokenCount(), before);
}

TEST_F(FileServiceTest, AWatchNamesTheFolderAndEndsWhenTheWorkspaceIsRemoved) {
  fs::create_directories(root() / "watched");
  auto outcome = call(MessageType::watchDirectory, with(R"("path":"watched")"));
  auto* stream = std::get_if<ServiceOutcomeCase::stream>(&outcome);
  ASSERT_TRUE(stream);
  auto second = call(MessageType::watchDirectory, with(R"("path":"watched")"));
  auto* secondStream = std::get_if<ServiceOutcomeCase::stream>(&second);
  ASSERT_TRUE(secondStream);
  std::this_thread::sleep_for(100ms);
  writeText(root() / "watched/new.txt", "x");

  for (auto* items : {&stream->items, &secondStream->items}) {
    auto item = io.await(items->next());
    ASSERT_TRUE(item && *item);
    EXPECT_EQ((**item).messageType, MessageType::directoryChanged);
    auto event = wire::WireCodec().decode<contracts::DirectoryEventDTO>((**item).payload.span());
    ASSERT_TRUE(event);
    EXPECT_EQ(event->pathComponents, std::vector<std::string>{"watched"});
    EXPECT_EQ(event->workspace, workspace.rawValue);
  }

  ASSERT_TRUE(registry->setBaseMode(domain::AccessMode::readOnly, workspace));
  ASSERT_TRUE(registry->remove(workspace));
  // The access change is ignored; the removal ends the stream normally.
  for (;;) {
    auto item = io.await(stream->items.next());
    ASSERT_TRUE(item);
    if (!*item) break;
  }
  EXPECT_EQ(code(MessageType::watchDirectory, with(R"("path":"../outside")")), "WORKSPACE_UNAVAILABLE");
}

TEST_F(FileServiceTest, DeviceCopyReportsAreJournaledAsClaims) {
  const std::string report =
      R"({"workspace":"0E4A1B1C-3D2E-4F5A-8B9C-0D1E2F3A4B5C","kind":"removedAll","occurredAt":1700000000000,"count":3})";
  auto outcome = call(MessageType::reportDeviceCopy, report);
  auto* response = std::get_if<ServiceOutcomeCase::response>(&outcome);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->payload.asText(), "{}");
  ASSERT_EQ(journal->records.size(), 1u);
  EXPECT_EQ(journal->records[0].provenance, AccessProvenance::claimed);
  ASSERT_TRUE(journal->records[0].subject);
  EXPECT_EQ(journal->records[0].subject->detail, "3");
  EXPECT_EQ(journal->records[0].subject->kind, "removedAll");
  EXPECT_EQ(code(MessageType::reportDeviceCopy, R"({"kind":"saved"})"), "MALFORMED_MESSAGE");
}

TEST_F(FileServiceTest, ArchivesAreHandedToTheArchiveOperations) {
  writeText(root() / "plain.zip", "not an archive at all");
  auto notArchive = call(MessageType::listArchive, with(R"("path":"plain.zip","folder":[],"limit":10)"));
  ASSERT_TRUE(failureOf(notArchive));
  EXPECT_EQ(failureOf(notArchive)->code, "NOT_AN_ARCHIVE");
  EXPECT_EQ(failureOf(notArchive)->domain, "file");
  EXPECT_EQ(code(MessageType::extractArchive, with(R"("path":"plain.zip")")), "MALFORMED_MESSAGE");
}

}  // namespace
}  // namespace qv::agent::testing
