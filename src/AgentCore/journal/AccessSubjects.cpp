// The peek views of the requests and answers the journal reads, and the subjects made from them.
#include "AgentCore/journal/AccessSubjects.h"

#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "WireProtocol/WireCodec.h"
#include "contracts/FileContractsErrors.h"
#include "contracts/FileContractsNodes.h"

namespace qv::agent {

namespace {

// Before a destination: a rightwards arrow and a blank.
constexpr std::string_view destinationMark = "\u2192 ";

struct PeekedFile {
  std::optional<Uuid> workspace;
  std::optional<std::string> path;
  std::optional<std::string> fromPath;
  std::optional<std::string> toPath;
  std::optional<std::string> kind;
  std::optional<bool> permanently;
  std::optional<bool> includingContents;
};
QV_RECORD(PeekedFile, workspace, path, fromPath, toPath, kind, permanently, includingContents)

struct PeekedTransfer {
  std::optional<Uuid> workspace;
  std::optional<std::string> path;
  std::optional<std::int64_t> size;
  std::optional<Uuid> transfer;
  std::optional<std::string> purpose;
};
QV_RECORD(PeekedTransfer, workspace, path, size, transfer, purpose)

struct PeekedTransferAnswer {
  std::optional<Uuid> transfer;
};
QV_RECORD(PeekedTransferAnswer, transfer)

struct PeekedSearch {
  std::optional<Uuid> workspace;
  std::optional<std::vector<std::string>> subpath;
  std::optional<std::string> query;
};
QV_RECORD(PeekedSearch, workspace, subpath, query)

struct PeekedTerminal {
  std::optional<Uuid> workspace;
  std::optional<std::string> directory;
  std::optional<Uuid> session;
  std::optional<std::string> command;
};
QV_RECORD(PeekedTerminal, workspace, directory, session, command)

// Answers are read strictly: an entry without its identifiers spoils the whole answer.
struct AnnouncedTerminal {
  Uuid id;
  Uuid workspace;
};
QV_RECORD(AnnouncedTerminal, id, workspace)

struct AnnouncedTerminalList {
  std::vector<AnnouncedTerminal> sessions;
};
QV_RECORD(AnnouncedTerminalList, sessions)

struct PeekedDefinition {
  std::optional<std::string> command;
  std::optional<Uuid> workspace;
};
QV_RECORD(PeekedDefinition, command, workspace)

struct PeekedProcess {
  std::optional<std::int32_t> pid;
  std::optional<std::string> signal;
  std::optional<std::string> name;
  std::optional<PeekedDefinition> definition;
  std::optional<Uuid> process;
  std::optional<std::string> action;
};
QV_RECORD(PeekedProcess, pid, signal, name, definition, process, action)

struct PeekedNotification {
  std::optional<std::string> subjectKey;
};
QV_RECORD(PeekedNotification, subjectKey)

struct AnnouncedDefinition {
  std::optional<Uuid> workspace;
};
QV_RECORD(AnnouncedDefinition, workspace)

struct AnnouncedProcess {
  Uuid id;
  std::string name;
  std::optional<AnnouncedDefinition> definition;
};
QV_RECORD(AnnouncedProcess, id, name, definition)

struct AnnouncedProcessList {
  std::vector<AnnouncedProcess> processes;
};
QV_RECORD(AnnouncedProcessList, processes)

struct PeekedAI {
  std::optional<std::string> tool;
  std::optional<Uuid> workspace;
  std::optional<Uuid> session;
  std::optional<std::string> decision;
  std::optional<std::string> folder;
  std::optional<std::string> host;
};
QV_RECORD(PeekedAI, tool, workspace, session, decision, folder, host)

struct AnnouncedAITool {
  std::string displayName;
};
QV_RECORD(AnnouncedAITool, displayName)

struct AnnouncedAISession {
  Uuid id;
  Uuid workspace;
  AnnouncedAITool tool;
};
QV_RECORD(AnnouncedAISession, id, workspace, tool)

struct AnnouncedAISessionList {
  std::vector<AnnouncedAISession> sessions;
};
QV_RECORD(AnnouncedAISessionList, sessions)

struct PeekedGit {
  std::optional<Uuid> workspace;
  std::optional<std::vector<std::string>> repository;
  std::optional<std::string> path;
  std::optional<std::vector<std::string>> paths;
  std::optional<std::string> branch;
  std::optional<std::string> name;
  std::optional<std::string> message;
  std::optional<std::string> commit;
};
QV_RECORD(PeekedGit, workspace, repository, path, paths, branch, name, message, commit)

const wire::WireCodec& codec() {
  static const wire::WireCodec shared;
  return shared;
}

template <class View>
std::optional<View> peek(std::span<const std::uint8_t> payload) {
  auto view = codec().decode<View>(payload);
  if (!view) return std::nullopt;
  return std::move(*view);
}

template <class View>
std::optional<View> peek(const PeekedRequest& request) {
  if (request.isBinary) return std::nullopt;
  return peek<View>(request.payload);
}

// A text goes into a subject only when it says something.
std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

std::optional<std::string> textOf(const std::optional<Uuid>& identifier) {
  if (!identifier) return std::nullopt;
  return identifier->text();
}

std::string joined(const std::vector<std::string>& components) {
  std::string path;
  for (const auto& component : components) {
    if (!path.empty()) path.push_back('/');
    path += component;
  }
  return path;
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The name without its extension: the last "." and what follows go, unless the dot starts the name.
std::string_view stem(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string deletionKind(const PeekedFile& view) {
  const bool permanently = view.permanently.value_or(false);
  const bool withContents = view.includingContents.value_or(false);
  if (permanently) return withContents ? "permanentWithContents" : "permanent";
  return withContents ? "trashWithContents" : "trash";
}

}  // namespace

std::optional<FileOperationKind> fileOperationKindOfMove(const std::optional<std::string>& from,
                                                         const std::optional<std::string>& to) {
  if (!from || !to) return std::nullopt;
  const auto old = components(*from);
  const auto now = components(*to);
  if (old.empty() || now.empty()) return std::nullopt;
  if (!std::equal(old.begin(), old.end() - 1, now.begin(), now.end() - 1)) return FileOperationKind::moved;
  const auto oldName = old.back();
  const auto newName = now.back();
  if (oldName == newName) return FileOperationKind::renamed;
  if (stem(oldName) == stem(newName) || newName == stem(oldName) || stem(newName) == oldName)
    return FileOperationKind::extensionChanged;
  return FileOperationKind::renamed;
}

namespace AccessSubjects {

std::optional<AccessSubject> file(const PeekedRequest& request) {
  auto view = peek<PeekedFile>(request);
  if (!view) return std::nullopt;
  AccessSubject subject{.workspace = textOf(view->workspace)};
  if (request.messageType == MessageType::renameItem) {
    subject.path = nonEmpty(view->fromPath);
    if (auto destination = nonEmpty(view->toPath)) subject.detail = std::string(destinationMark) + *destination;
    if (auto kind = fileOperationKindOfMove(view->fromPath, view->toPath))
      subject.kind = std::string(rawValue(*kind));
  } else if (request.messageType == MessageType::createItem) {
    subject.path = nonEmpty(view->path);
    subject.kind = view->kind;
  } else if (request.messageType == MessageType::deleteItem) {
    subject.path = nonEmpty(view->path);
    subject.kind = deletionKind(*view);
  } else {
    subject.path = nonEmpty(view->path);
  }
  return subject;
}

std::optional<AccessSubject> file(const PeekedRequest& request, const PeekedResponse& response) {
  auto subject = file(request);
  if (!subject || request.messageType != MessageType::duplicateItem || !response) return subject;
  auto answer = peek<contracts::NodeOperationResponse>(*response);
  if (!answer || !answer->node || answer->node->pathComponents.empty()) return subject;
  return AccessSubject{.workspace = subject->workspace,
                       .path = subject->path,
                       .detail = std::string(destinationMark) + joined(answer->node->pathComponents)};
}

std::optional<AccessSubject> search(const PeekedRequest& request) {
  auto view = peek<PeekedSearch>(request);
  if (!view) return std::nullopt;
  AccessSubject subject{.workspace = textOf(view->workspace), .detail = view->query};
  if (view->subpath && !view->subpath->empty()) subject.path = joined(*view->subpath);
  return subject;
}

std::optional<AccessSubject> transfer(const PeekedRequest& request) {
  auto view = peek<PeekedTransfer>(request);
  if (!view) return std::nullopt;
  AccessSubject subject{.workspace = textOf(view->workspace),
                        .path = nonEmpty(view->path),
                        .bytes = view->size,
                        .kind = view->purpose};
  if (!subject.path) subject.reference = textOf(view->transfer);
  return subject;
}

std::optional<AccessSubject> transfer(const PeekedRequest& request, const AccessReferences& references) {
  return references.resolve(transfer(request));
}

std::optional<AccessSubject> transfer(const PeekedRequest& request, const PeekedResponse& response,
                                      AccessReferences& references) {
  auto subject = transfer(request, references);
  if (!subject) return subject;
  if (request.messageType != MessageType::startUpload && request.messageType != MessageType::startDownload)
    return subject;
  if (auto started = startedTransfer(response))
    references.remember(AccessSubject{.workspace = subject->workspace, .path = subject->path}, *started);
  return subject;
}

std::optional<Uuid> startedTransfer(const PeekedResponse& response) {
  if (!response) return std::nullopt;
  auto answer = peek<PeekedTransferAnswer>(*response);
  if (!answer) return std::nullopt;
  return answer->transfer;
}

std::optional<AccessSubject> terminal(const PeekedRequest& request) {
  auto view = peek<PeekedTerminal>(request);
  if (!view) return std::nullopt;
  return AccessSubject{.workspace = textOf(view->workspace),
                       .path = nonEmpty(view->directory),
                       .detail = nonEmpty(view->command),
                       .reference = textOf(view->session)};
}

std::vector<std::pair<Uuid, Uuid>> announcedTerminalSessions(const PeekedResponse& response, MessageType type) {
  std::vector<std::pair<Uuid, Uuid>> announced;
  if (!response) return announced;
  if (type == MessageType::openTerminal) {
    if (auto one = peek<AnnouncedTerminal>(*response)) announced.emplace_back(one->id, one->workspace);
  } else if (type == MessageType::listTerminalSessions) {
    if (auto list = peek<AnnouncedTerminalList>(*response)) {
      for (const auto& session : list->sessions) announced.emplace_back(session.id, session.workspace);
    }
  }
  return announced;
}

AccessSubject disposition(const contracts::FileDispositionRequest& report) {
  using Kind = contracts::FileDispositionRequest::Kind;
  AccessSubject subject{.workspace = report.workspace.text(),
                        .path = nonEmpty(report.path),
                        .kind = std::string(rawValue(report.kind))};
  if (report.kind == Kind::removedAll) {
    if (report.count) subject.detail = std::to_string(*report.count);
  } else {
    subject.detail = nonEmpty(report.destination);
  }
  return subject;
}

std::optional<AccessSubject> git(const PeekedRequest& request) {
  auto view = peek<PeekedGit>(request);
  if (!view) return std::nullopt;
  AccessSubject subject{.workspace = textOf(view->workspace), .path = nonEmpty(view->path)};
  if (!subject.path && view->repository && !view->repository->empty())
    subject.path = joined(*view->repository);
  const auto type = request.messageType;
  if (type == MessageType::gitSwitchBranch) {
    subject.detail = nonEmpty(view->branch);
  } else if (type == MessageType::gitCreateBranch) {
    subject.detail = nonEmpty(view->name);
  } else if (type == MessageType::gitCommit) {
    subject.detail = nonEmpty(view->message);
  } else if (type == MessageType::gitStage || type == MessageType::gitDiscard) {
    // A discard names its files under entries, which are not read here.
    if (view->paths && !view->paths->empty()) subject.detail = nonEmpty(joined(*view->paths));
  } else {
    subject.detail = nonEmpty(view->commit);
  }
  return subject;
}

std::optional<AccessSubject> process(const PeekedRequest& request) {
  auto view = peek<PeekedProcess>(request);
  if (!view) return std::nullopt;
  AccessSubject subject{.reference = textOf(view->process)};
  if (view->definition) subject.workspace = textOf(view->definition->workspace);
  if (view->pid) subject.path = "pid " + std::to_string(*view->pid);
  std::vector<std::string> said;
  for (const auto* text : {&view->name, view->definition ? &view->definition->command : nullptr, &view->signal,
                           &view->action}) {
    if (text && *text && !(*text)->empty()) said.push_back(**text);
  }
  if (!said.empty()) subject.detail = fmt::format("{}", fmt::join(said, " · "));
  return subject;
}

std::vector<std::pair<Uuid, AccessSubject>> announcedProcesses(const PeekedResponse& response) {
  std::vector<std::pair<Uuid, AccessSubject>> announced;
  if (!response) return announced;
  auto add = [&announced](const AnnouncedProcess& process) {
    AccessSubject subject{.detail = process.name};
    if (process.definition) subject.workspace = textOf(process.definition->workspace);
    announced.emplace_back(process.id, std::move(subject));
  };
  if (auto list = peek<AnnouncedProcessList>(*response)) {
    for (const auto& process : list->processes) add(process);
  } else if (auto one = peek<AnnouncedProcess>(*response)) {
    add(*one);
  }
  return announced;
}

std::optional<AccessSubject> ai(const PeekedRequest& request) {
  auto view = peek<PeekedAI>(request);
  if (!view) return std::nullopt;
  AccessSubject subject{.workspace = textOf(view->workspace), .reference = textOf(view->session)};
  subject.path = nonEmpty(view->folder);
  for (auto* text : {&view->tool, &view->host, &view->decision}) {
    if (!*text) continue;
    subject.detail = std::move(*text);
    break;
  }
  return subject;
}

std::vector<std::pair<Uuid, AccessSubject>> announcedAISessions(const PeekedResponse& response) {
  std::vector<std::pair<Uuid, AccessSubject>> announced;
  if (!response) return announced;
  auto add = [&announced](const AnnouncedAISession& session) {
    announced.emplace_back(session.id, AccessSubject{.workspace = session.workspace.text(), .detail = session.tool.displayName});
  };
  if (auto list = peek<AnnouncedAISessionList>(*response)) {
    for (const auto& session : list->sessions) add(session);
  } else if (auto one = peek<AnnouncedAISession>(*response)) {
    add(*one);
  }
  return announced;
}

std::optional<AccessSubject> notification(const PeekedRequest& request) {
  auto view = peek<PeekedNotification>(request);
  if (!view) return std::nullopt;
  return AccessSubject{.detail = std::move(view->subjectKey)};
}

}  // namespace AccessSubjects

}  // namespace qv::agent
