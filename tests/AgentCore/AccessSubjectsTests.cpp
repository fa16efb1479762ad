#include <gtest/gtest.h>

#include "AgentCore/JournalPrinting.h"
#include "AgentCore/journal/AccessSubjects.h"
#include "contracts/FileContractsErrors.h"

namespace qv::agent {
namespace {

constexpr const char* workspaceText = "0E4C2B8A-1D2F-4F6A-9B3C-5D7E8F901A2B";
constexpr const char* transferText = "A1B2C3D4-E5F6-4789-8ABC-DEF012345678";

// Holds the payload's bytes for the peeked request that points into them.
struct Request {
  Request(MessageType type, std::string json, bool binary = false)
      : bytes(Bytes::fromText(json)), peeked{type, bytes.span(), binary} {}
  Bytes bytes;
  PeekedRequest peeked;
};

PeekedResponse response(const Bytes& bytes) {
  return bytes.span();
}

std::string fileJSON(std::string keys) {
  return std::string(R"({"workspace":")") + workspaceText + "\"" + (keys.empty() ? "" : ",") + keys + "}";
}

TEST(AccessSubjectsTest, FileOperationKindsKeepTheirStoredTexts) {
  const char* raws[] = {"regular", "directory", "rename", "extension", "move",
                        "trash", "trashWithContents", "permanent", "permanentWithContents"};
  ASSERT_EQ(allCases<FileOperationKind>().size(), std::size(raws));
  for (std::size_t index = 0; index < std::size(raws); ++index)
    EXPECT_EQ(rawValue(allCases<FileOperationKind>()[index]), raws[index]);
  EXPECT_EQ(fromRaw<FileOperationKind>("symlink"), std::nullopt);
  EXPECT_EQ(fromRaw<FileOperationKind>("Move"), std::nullopt);
}

TEST(AccessSubjectsTest, MovesAreClassifiedByFolderAndName) {
  using Kind = FileOperationKind;
  struct Row {
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<Kind> kind;
  };
  const Row rows[] = {
      {"docs/a.txt", "docs/a.md", Kind::extensionChanged},
      {"docs/a.txt", "docs/b.txt", Kind::renamed},
      {"docs/a.txt", "notes/a.txt", Kind::moved},
      {"docs/a", "docs/a.txt", Kind::extensionChanged},
      {"docs/a.txt", "docs/a", Kind::extensionChanged},
      {"docs/a.txt", "docs/a.txt", Kind::renamed},
      {"a//b.txt", "a/c.txt", Kind::renamed},
      {"/a/b/", "a/c", Kind::renamed},
      {".profile", ".bashrc", Kind::renamed},
      {"a.tar.gz", "a.tar", Kind::extensionChanged},
      {"docs/a.txt", std::nullopt, std::nullopt},
      {"docs/a.txt", "", std::nullopt},
      {"//", "a", std::nullopt},
  };
  for (const auto& row : rows)
    EXPECT_EQ(fileOperationKindOfMove(row.from, row.to), row.kind) << row.from.value_or("-") << " " << row.to.value_or("-");
}

TEST(AccessSubjectsTest, FileRequests) {
  struct Row {
    const char* name;
    MessageType type;
    std::string json;
    std::optional<AccessSubject> subject;
  };
  const std::string ws = workspaceText;
  const Row rows[] = {
      {"read", MessageType::readFile, fileJSON(R"("path":"src/a.c","content":"big")"),
       AccessSubject{.workspace = ws, .path = "src/a.c"}},
      {"empty path", MessageType::listDirectory, fileJSON(R"("path":"")"), AccessSubject{.workspace = ws}},
      {"rename", MessageType::renameItem, fileJSON(R"("fromPath":"docs/a.txt","toPath":"docs/a.md")"),
       AccessSubject{.workspace = ws, .path = "docs/a.txt", .detail = "\u2192 docs/a.md", .kind = "extension"}},
      {"rename without destination", MessageType::renameItem, fileJSON(R"("fromPath":"docs/a.txt")"),
       AccessSubject{.workspace = ws, .path = "docs/a.txt"}},
      {"rename to empty", MessageType::renameItem, fileJSON(R"("fromPath":"docs/a.txt","toPath":"")"),
       AccessSubject{.workspace = ws, .path = "docs/a.txt"}},
      {"create symlink", MessageType::createItem, fileJSON(R"("path":"l","kind":"symlink")"),
       AccessSubject{.workspace = ws, .path = "l", .kind = "symlink"}},
      {"create with empty kind", MessageType::createItem, fileJSON(R"("path":"l","kind":"")"),
       AccessSubject{.workspace = ws, .path = "l", .kind = ""}},
      {"delete permanently", MessageType::deleteItem, fileJSON(R"("path":"x","permanently":true)"),
       AccessSubject{.workspace = ws, .path = "x", .kind = "permanent"}},
      {"delete with contents", MessageType::deleteItem, fileJSON(R"("path":"x","includingContents":true)"),
       AccessSubject{.workspace = ws, .path = "x", .kind = "trashWithContents"}},
      {"delete both", MessageType::deleteItem,
       fileJSON(R"("path":"x","permanently":true,"includingContents":true)"),
       AccessSubject{.workspace = ws, .path = "x", .kind = "permanentWithContents"}},
      {"delete plain", MessageType::deleteItem, fileJSON(R"("path":"x","includingContents":false)"),
       AccessSubject{.workspace = ws, .path = "x", .kind = "trash"}},
      {"malformed workspace", MessageType::readFile, R"({"workspace":"not-a-uuid","path":"a"})", std::nullopt},
      {"mistyped key", MessageType::readFile, fileJSON(R"("path":5)"), std::nullopt},
      {"not an object", MessageType::readFile, "[1]", std::nullopt},
      {"empty payload", MessageType::readFile, "", std::nullopt},
      {"empty object", MessageType::readFile, "{}", AccessSubject{}},
      {"null keys", MessageType::readFile, R"({"workspace":null,"path":null})", AccessSubject{}},
  };
  for (const auto& row : rows) {
    Request request(row.type, row.json);
    EXPECT_EQ(AccessSubjects::file(request.peeked), row.subject) << row.name;
  }
  Request binary(MessageType::readFile, fileJSON(R"("path":"a")"), true);
  EXPECT_EQ(AccessSubjects::file(binary.peeked), std::nullopt);
}

TEST(AccessSubjectsTest, DuplicateNamesItsCopyAfterTheAnswer) {
  Request request(MessageType::duplicateItem, fileJSON(R"("path":"a/b.txt")"));
  const AccessSubject plain{.workspace = workspaceText, .path = "a/b.txt"};
  const auto copy = Bytes::fromText(
      R"({"node":{"pathComponents":["a","b copy.txt"],"name":"b copy.txt","kind":"regular","modifiedAt":0,"isSymbolicLink":false}})");
  EXPECT_EQ(AccessSubjects::file(request.peeked, response(copy)),
            (AccessSubject{.workspace = workspaceText, .path = "a/b.txt", .detail = "\u2192 a/b copy.txt"}));
  EXPECT_EQ(AccessSubjects::file(request.peeked, std::nullopt), plain);
  const auto noNode = Bytes::fromText("{}");
  EXPECT_EQ(AccessSubjects::file(request.peeked, response(noNode)), plain);
  Request other(MessageType::readFile, fileJSON(R"("path":"a/b.txt")"));
  EXPECT_EQ(AccessSubjects::file(other.peeked, response(copy)), plain);
}

TEST(AccessSubjectsTest, SearchRequests) {
  Request full(MessageType::search, fileJSON(R"("subpath":["src","lib"],"query":"main")"));
  EXPECT_EQ(AccessSubjects::search(full.peeked),
            (AccessSubject{.workspace = workspaceText, .path = "src/lib", .detail = "main"}));
  Request empty(MessageType::search, R"({"subpath":[],"query":""})");
  EXPECT_EQ(AccessSubjects::search(empty.peeked), (AccessSubject{.detail = ""}));
  Request wrong(MessageType::search, R"({"subpath":"src","query":"x"})");
  EXPECT_EQ(AccessSubjects::search(wrong.peeked), std::nullopt);
}

TEST(AccessSubjectsTest, TransfersAreTiedToTheTransferTheyBelongTo) {
  AccessReferences references;
  const std::string ws = workspaceText;
  Request upload(MessageType::startUpload, fileJSON(R"("path":"up/a.bin","size":2048,"checksum":"AA==")"));
  EXPECT_EQ(AccessSubjects::transfer(upload.peeked, references),
            (AccessSubject{.workspace = ws, .path = "up/a.bin", .bytes = 2048}));

  Request finish(MessageType::finishTransfer, std::string(R"({"transfer":")") + transferText + "\"}");
  const AccessSubject referenceOnly{.reference = transferText};
  EXPECT_EQ(AccessSubjects::transfer(finish.peeked, references), referenceOnly);

  const auto failure = std::nullopt;
  AccessSubjects::transfer(upload.peeked, failure, references);
  EXPECT_EQ(AccessSubjects::transfer(finish.peeked, references), referenceOnly);

  const auto started = Bytes::fromText(std::string(R"({"transfer":")") + transferText + R"(","confirmedOffset":0})");
  EXPECT_EQ(AccessSubjects::startedTransfer(response(started)), Uuid::parse(transferText));
  AccessSubjects::transfer(upload.peeked, response(started), references);
  EXPECT_EQ(AccessSubjects::transfer(finish.peeked, references),
            (AccessSubject{.workspace = ws, .path = "up/a.bin", .reference = transferText}));
  EXPECT_EQ(references.subject(*Uuid::parse(transferText)), (AccessSubject{.workspace = ws, .path = "up/a.bin"}));

  Request download(MessageType::startDownload, fileJSON(R"("path":"d.txt","purpose":"preview")"));
  EXPECT_EQ(AccessSubjects::transfer(download.peeked),
            (AccessSubject{.workspace = ws, .path = "d.txt", .kind = "preview"}));
  Request both(MessageType::startDownload,
               fileJSON(std::string(R"("path":"d.txt","transfer":")") + transferText + "\""));
  EXPECT_EQ(AccessSubjects::transfer(both.peeked)->reference, std::nullopt);
  const auto garbage = Bytes::fromText("oops");
  EXPECT_EQ(AccessSubjects::startedTransfer(response(garbage)), std::nullopt);
}

TEST(AccessSubjectsTest, DeviceCopyReports) {
  using Kind = contracts::FileDispositionRequest::Kind;
  const auto workspace = *Uuid::parse(workspaceText);
  contracts::FileDispositionRequest removedAll{workspace, std::nullopt, Kind::removedAll, {}, 12, "ignored"};
  EXPECT_EQ(AccessSubjects::disposition(removedAll),
            (AccessSubject{.workspace = workspaceText, .detail = "12", .kind = "removedAll"}));
  contracts::FileDispositionRequest shared{workspace, "a.pdf", Kind::shared, {}, std::nullopt, "Messages"};
  EXPECT_EQ(AccessSubjects::disposition(shared),
            (AccessSubject{.workspace = workspaceText, .path = "a.pdf", .detail = "Messages", .kind = "shared"}));
  shared.destination.reset();
  EXPECT_EQ(AccessSubjects::disposition(shared).detail, std::nullopt);
}

}  // namespace
}  // namespace qv::agent

namespace qv::agent {
namespace {

TEST(AccessSubjectsTest, ProcessRequestsAndTheProcessesAnswersShow) {
  const std::string process = transferText;
  struct Row {
    MessageType type;
    std::string json;
    std::optional<AccessSubject> subject;
  };
  const std::vector<Row> rows = {
      {MessageType::signalProcess, R"({"pid":4242,"signal":"kill","token":")" + process + "\"}",
       AccessSubject{.path = "pid 4242", .detail = "kill"}},
      {MessageType::defineManagedProcess,
       std::string(R"({"name":"web","definition":{"command":"npm","workspace":")") + workspaceText + "\"}}",
       AccessSubject{.workspace = workspaceText, .detail = "web · npm"}},
      {MessageType::defineManagedProcess, R"({"definition":{}})", AccessSubject{}},
      {MessageType::managedProcessCommand, R"({"process":")" + process + R"(","action":"start"})",
       AccessSubject{.detail = "start", .reference = process}},
      {MessageType::signalProcess, R"({"pid":"4242"})", std::nullopt},
      {MessageType::removeManagedProcess, R"([])", std::nullopt},
  };
  for (const auto& row : rows) {
    Request request(row.type, row.json);
    EXPECT_EQ(AccessSubjects::process(request.peeked), row.subject) << row.json;
  }
  EXPECT_EQ(AccessSubjects::process(Request(MessageType::readProcessLogs, "{}", true).peeked), std::nullopt);

  const auto one = Bytes::fromText(R"({"id":")" + process + R"(","name":"web","definition":{"workspace":")" +
                                   workspaceText + R"("},"state":{}})");
  const auto announced = AccessSubjects::announcedProcesses(response(one));
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].first.text(), process);
  EXPECT_EQ(announced[0].second, (AccessSubject{.workspace = workspaceText, .detail = "web"}));
  const auto listed = Bytes::fromText(R"({"processes":[{"id":")" + process + R"(","name":"a"},{"id":")" + process +
                                      R"(","name":"b"}]})");
  EXPECT_EQ(AccessSubjects::announcedProcesses(response(listed)).size(), 2u);
  // A snapshot list's rows have no identifiers: nothing is announced.
  const auto snapshot = Bytes::fromText(R"({"processes":[{"pid":1,"name":"init"}]})");
  EXPECT_TRUE(AccessSubjects::announcedProcesses(response(snapshot)).empty());
  EXPECT_TRUE(AccessSubjects::announcedProcesses(std::nullopt).empty());
}

// The first of tool, host and decision is the detail, an empty tool included; the answers' sessions
// are remembered with their workspace and tool name.
TEST(AccessSubjectsTest, AIRequestsAndTheSessionsAnswersShow) {
  const std::string session = transferText;
  struct Row {
    MessageType type;
    std::string json;
    std::optional<AccessSubject> subject;
  };
  const std::vector<Row> rows = {
      {MessageType::startAISession,
       std::string(R"({"tool":"claude","workspace":")") + workspaceText + R"(","task":"t","token":"x"})",
       AccessSubject{.workspace = workspaceText, .detail = "claude"}},
      {MessageType::takeOverTerminalConversation, R"({"pid":7,"startedAt":0,"token":"","folder":"src","host":"kitty"})",
       AccessSubject{.path = "src", .detail = "kitty"}},
      {MessageType::takeOverTerminalConversation, R"({"pid":7,"folder":"","host":"kitty","tool":""})",
       AccessSubject{.detail = ""}},
      {MessageType::decideAIApproval, R"({"session":")" + session + R"(","decision":"approve"})",
       AccessSubject{.detail = "approve", .reference = session}},
      {MessageType::listAISessions, "{}", AccessSubject{}},
      {MessageType::aiTranscript, R"({"session":"not a uuid"})", std::nullopt},
  };
  for (const auto& row : rows) {
    Request request(row.type, row.json);
    EXPECT_EQ(AccessSubjects::ai(request.peeked), row.subject) << row.json;
  }
  EXPECT_EQ(AccessSubjects::ai(Request(MessageType::aiTranscript, "{}", true).peeked), std::nullopt);

  const std::string one = R"({"id":")" + session + R"(","workspace":")" + workspaceText +
                          R"(","tool":{"id":"claude","displayName":"Claude Code"},"title":"t"})";
  const auto announced = AccessSubjects::announcedAISessions(response(Bytes::fromText(one)));
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].first.text(), session);
  EXPECT_EQ(announced[0].second, (AccessSubject{.workspace = workspaceText, .detail = "Claude Code"}));
  const auto listed = Bytes::fromText(R"({"sessions":[)" + one + "," + one + "]}");
  EXPECT_EQ(AccessSubjects::announcedAISessions(response(listed)).size(), 2u);
  const auto conversations = Bytes::fromText(R"({"conversations":[{"pid":1}]})");
  EXPECT_TRUE(AccessSubjects::announcedAISessions(response(conversations)).empty());
}

// Only a screen report names a subject; its key is kept even when empty.
TEST(AccessSubjectsTest, NotificationRequestsNameTheScreensSubject) {
  struct Row {
    MessageType type;
    std::string json;
    bool binary;
    std::optional<AccessSubject> subject;
  };
  const std::vector<Row> rows = {
      {MessageType::screenOpened, R"({"subjectKey":"terminal:1"})", false, AccessSubject{.detail = "terminal:1"}},
      {MessageType::screenOpened, R"({"subjectKey":""})", false, AccessSubject{.detail = ""}},
      {MessageType::screenOpened, R"({"subjectKeys":["a","b"]})", false, AccessSubject{}},
      {MessageType::registerPushAddress, R"({"token":"AAAA"})", false, AccessSubject{}},
      {MessageType::screenOpened, R"({"subjectKey":7})", false, std::nullopt},
      {MessageType::screenOpened, R"({"subjectKey":"terminal:1"})", true, std::nullopt},
  };
  for (const auto& row : rows) {
    Request request(row.type, row.json, row.binary);
    EXPECT_EQ(AccessSubjects::notification(request.peeked), row.subject) << row.json;
  }
}

}  // namespace
}  // namespace qv::agent
