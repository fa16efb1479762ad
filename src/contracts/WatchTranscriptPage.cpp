// Folding transcript entries into watch messages and taking a page of them within its count and budget.
#include "contracts/WatchTranscriptPage.h"

#include <algorithm>
#include <numeric>

#include "contracts/AITranscriptContracts.h"
#include "contracts/WatchText.h"
#include "core/Coder.h"

namespace qv::contracts {
namespace {

using Kind = TranscriptEntryDTO::Kind;
using Role = WatchMessage::Role;

std::optional<std::vector<WatchImageRef>> imageList(std::vector<WatchImageRef> images) {
  if (images.empty()) return std::nullopt;
  if (static_cast<std::int64_t>(images.size()) > WatchMessage::imageLimit)
    images.resize(static_cast<std::size_t>(WatchMessage::imageLimit));
  return images;
}

void appendImages(const TranscriptEntryDTO& entry, std::vector<WatchImageRef>& images) {
  if (!entry.images) return;
  for (const auto& image : *entry.images) images.push_back({entry.id, image.index});
}

std::string_view taskMark(domain::ToolBackgroundTask::State state) {
  using State = domain::ToolBackgroundTask::State;
  switch (state) {
    case State::running:
      return "\u25F7";
    case State::finished:
      return "\u2713";
    case State::failed:
      return "\u2717";
    case State::stopped:
      return "\u25A0";
  }
  return "\u25F7";
}

// The role and uncut text of an entry that may give a message of its own.
std::pair<Role, std::string> rawMessage(const TranscriptEntryDTO& entry) {
  const auto text = entry.text.value_or("");
  switch (entry.kind) {
    case Kind::userMessage:
      return {Role::user, text};
    case Kind::assistantMessage:
      return {Role::assistant, text};
    case Kind::approval: {
      if (!entry.approval) return {Role::approval, ""};
      std::string raw = entry.approval->description;
      if (entry.decision == ApprovalDecisionDTO::approve) raw += " \u2713";
      if (entry.decision == ApprovalDecisionDTO::reject) raw += " \u2717";
      return {Role::approval, raw};
    }
    case Kind::notice:
      return {Role::notice, text};
    case Kind::fileChange:
      if (!entry.change) return {Role::change, ""};
      return {Role::change, entry.change->operation + " " + entry.change->path};
    case Kind::question:
      return {Role::question, text};
    case Kind::backgroundTask:
      if (!entry.task) return {Role::notice, ""};
      return {Role::notice, std::string(taskMark(entry.task->toolBackgroundTask().state())) + " " + entry.task->title};
    case Kind::toolCall:
    case Kind::toolOutput:
      break;
  }
  return {Role::notice, ""};
}

struct ToolGroup {
  std::vector<const TranscriptEntryDTO*> calls;
  std::vector<WatchImageRef> images;

  WatchMessage close() {
    const auto count = static_cast<std::int64_t>(calls.size());
    std::string text;
    for (std::int64_t index = 0; index < std::min(count, WatchMessage::toolGroupLines); ++index) {
      if (index > 0) text += '\n';
      text += WatchMessage::toolLine(*calls[static_cast<std::size_t>(index)]);
    }
    if (count > WatchMessage::toolGroupLines) text += "\n+" + std::to_string(count - WatchMessage::toolGroupLines);
    WatchMessage message{calls.front()->id, Role::tools, std::move(text), calls.front()->at,
                         imageList(std::move(images))};
    calls.clear();
    images.clear();
    return message;
  }
};

}  // namespace

std::string WatchImageRef::id() const { return entry.text() + "#" + std::to_string(index); }

std::string WatchMessage::toolLine(const TranscriptEntryDTO& call) {
  std::string line;
  for (const auto* part : {&call.name, &call.text}) {
    if (!*part || (*part)->empty()) continue;
    if (!line.empty()) line += ' ';
    line += **part;
  }
  if (watchtext::length(line) > toolLineLimit) return watchtext::prefix(line, toolLineLimit) + std::string(watchtext::mark);
  return line;
}

std::optional<WatchMessage> WatchMessage::fromEntry(const TranscriptEntryDTO& entry) {
  if (entry.kind == Kind::toolCall || entry.kind == Kind::toolOutput) return std::nullopt;
  auto [role, raw] = rawMessage(entry);
  auto text = watchtext::trimmed(raw);
  std::vector<WatchImageRef> images;
  appendImages(entry, images);
  if (text.empty() && images.empty()) return std::nullopt;
  const auto limit =
      role == Role::assistant ? WatchTranscriptPage::assistantTextLimit : WatchTranscriptPage::textLimit;
  if (watchtext::length(text) > limit) text = watchtext::prefix(text, limit) + std::string(watchtext::mark);
  return WatchMessage{entry.id, role, std::move(text), entry.at, imageList(std::move(images))};
}

std::vector<WatchMessage> WatchTranscriptPage::messagesOf(const std::vector<TranscriptEntryDTO>& entries) {
  std::vector<const TranscriptEntryDTO*> sorted;
  sorted.reserve(entries.size());
  for (const auto& entry : entries) sorted.push_back(&entry);
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->at < b->at; });

  std::vector<WatchMessage> messages;
  ToolGroup group;
  for (const auto* entry : sorted) {
    if (entry->kind == Kind::toolCall) {
      group.calls.push_back(entry);
    } else if (entry->kind == Kind::toolOutput) {
      if (!group.calls.empty()) appendImages(*entry, group.images);
    } else if (auto message = WatchMessage::fromEntry(*entry)) {
      if (!group.calls.empty()) messages.push_back(group.close());
      messages.push_back(std::move(*message));
    }
  }
  if (!group.calls.empty()) messages.push_back(group.close());
  return messages;
}

WatchTranscriptPage WatchTranscriptPage::make(const std::vector<TranscriptEntryDTO>& entries,
                                              std::optional<qv::Uuid> before, std::optional<WatchQuestion> question,
                                              std::optional<WatchStatus::Session> session, qv::Timestamp takenAt) {
  auto all = messagesOf(entries);
  WatchTranscriptPage page{{}, false, std::move(question), std::move(session), takenAt};
  std::size_t end = all.size();
  if (before) {
    const auto found = std::find_if(all.begin(), all.end(), [&](const WatchMessage& message) { return message.id == *before; });
    end = found == all.end() ? 0 : static_cast<std::size_t>(found - all.begin());
  }
  if (end == 0) return page;
  const auto limit = static_cast<std::size_t>(before ? earlierPageLimit : newestPageLimit);
  std::size_t start = end - 1;
  std::int64_t total = watchtext::length(all[start].text);
  while (start > 0 && end - start < limit) {
    const auto length = watchtext::length(all[start - 1].text);
    if (total + length > characterBudget) break;
    total += length;
    --start;
  }
  page.hasEarlier = start > 0;
  page.messages.assign(std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(start)),
                       std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(end)));
  return page;
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, WatchImageRef, WatchMessage, WatchTranscriptPage, TranscriptPageRequest)
