// The tool session fed by the tool's conversation record: taking deliveries once each, updating entries
// it holds, remembering what it took in bounded memory, keeping the images of entries, starting a new
// conversation, and the decisions the record's signals trigger.
#include <algorithm>
#include <system_error>

#include "AIService/ToolSession.h"
#include "AIService/readers/RecordText.h"
#include "core/Uuid.h"

namespace qv::ai {

namespace State = domain::AISessionStateCase;
namespace Entry = domain::TranscriptEntryCase;
namespace Wording = domain::SessionWordingCase;

namespace {

// A declared wait counts once it has held this long.
constexpr auto declaredWaitSettles = std::chrono::seconds(5);

std::size_t bound(std::int64_t limit) { return static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)); }

std::size_t dataBytes(const std::vector<RecordImage>& images) {
  std::size_t bytes = 0;
  for (const auto& image : images)
    if (image.data) bytes += image.data->size();
  return bytes;
}

}  // namespace

void ToolSession::ingestRecordNow(std::vector<domain::TranscriptEntry> entries, RecordImages images, bool live) {
  hasRecord_ = true;
  bool humanAfterPause = false;
  for (auto& entry : entries) {
    const auto id = domain::entryID(entry);
    const bool knownTask = std::holds_alternative<Entry::backgroundTask>(entry) && tasks_.contains(id);
    if (!knownTask && recordWatermark_ && domain::entryTime(entry) <= *recordWatermark_) continue;
    auto given = images.find(id);
    attachImages(given != images.end() ? std::move(given->second) : std::vector<RecordImage>{}, entry);
    if (live) closeOpenApprovalByTaskNow(entry);
    if (knownTask) {
      updateTaskNow(entry);
      continue;
    }
    if (!recordIDs_.insert(id).second) {
      updateEntry(entry);
      continue;
    }
    recordOrder_.emplace_back(id, domain::entryTime(entry));
    forgetOldRecordEntries();
    appendNow({entry});
    const auto* call = std::get_if<Entry::toolCall>(&entry);
    if (call && live) {
      recordToolCallOpen_ = true;
      openRecordCall_ = RecordCall{call->name, call->summary};
    } else {
      recordToolCallOpen_ = false;
      openRecordCall_.reset();
      if (!live) continue;
    }
    closeOpenApprovalAfter(entry);
    quietRejoin_ = false;
    if (const auto* message = std::get_if<Entry::userMessage>(&entry); message && pausedAt_ && message->at > *pausedAt_)
      humanAfterPause = true;
  }
  refreshReadyPause();
  if (live) matchOpenApproval();
  if (humanAfterPause) humanMessageInRecord();
}

void ToolSession::updateEntry(domain::TranscriptEntry entry) {
  entry = capped(std::move(entry));
  const auto& id = domain::entryID(entry);
  auto held = std::find_if(transcript_.begin(), transcript_.end(), [&](const auto& each) { return domain::entryID(each) == id; });
  if (held == transcript_.end() || *held == entry) return;
  *held = entry;
  publish(entry);
}

void ToolSession::forgetOldRecordEntries() {
  const auto limit = bound(limits_.rememberedRecordEntries);
  while (recordOrder_.size() > limit) {
    const auto [id, at] = recordOrder_.front();
    recordOrder_.pop_front();
    recordIDs_.erase(id);
    recordWatermark_ = recordWatermark_ ? std::max(*recordWatermark_, at) : at;
  }
}

std::vector<std::string> ToolSession::imagePaths(const domain::TranscriptEntry& entry) const {
  std::string_view text;
  if (const auto* message = std::get_if<Entry::assistantMessage>(&entry)) text = message->text;
  else if (const auto* output = std::get_if<Entry::toolOutput>(&entry)) text = output->text;
  else if (const auto* call = std::get_if<Entry::toolCall>(&entry)) text = call->summary;
  else return {};
  const auto base = launchDirectory_ ? launchDirectory_ : foundDirectory_;
  std::vector<std::string> paths;
  for (const auto& candidate : ImagePathFinder::paths(text)) {
    auto resolved = ImagePathFinder::resolve(candidate, base, home_);
    if (!resolved) continue;
    std::error_code error;
    if (std::filesystem::is_regular_file(*resolved, error)) paths.push_back(std::move(*resolved));
  }
  return paths;
}

void ToolSession::attachImages(std::vector<RecordImage> images, const domain::TranscriptEntry& entry) {
  for (auto& path : imagePaths(entry)) {
    if (images.size() >= ImagePathFinder::pathLimit) break;
    const bool carried = std::any_of(images.begin(), images.end(), [&](const RecordImage& image) { return image.path == path; });
    if (!carried) images.push_back(RecordImage{std::nullopt, std::nullopt, std::move(path)});
  }
  if (images.empty()) return;
  const auto& id = domain::entryID(entry);
  if (!images_.contains(id)) imageOrder_.push_back(id);
  images_.insert_or_assign(id, std::move(images));
  trimImages();
}

void ToolSession::trimImages() {
  std::size_t total = 0;
  for (const auto& [id, images] : images_) total += dataBytes(images);
  const auto budget = bound(limits_.imageBytes);
  for (auto id = imageOrder_.begin(); id != imageOrder_.end() && total > budget; ++id) {
    auto& images = images_[*id];
    total -= dataBytes(images);
    // The oldest lose their bytes first; their paths and media types stay.
    for (auto& image : images) image.data.reset();
  }
  const auto limit = bound(limits_.rememberedRecordEntries);
  while (imageOrder_.size() > limit) {
    images_.erase(imageOrder_.front());
    imageOrder_.pop_front();
  }
}

std::vector<RecordImage> ToolSession::imagesNow(domain::EntryID entry) const {
  auto found = images_.find(entry);
  return found == images_.end() ? std::vector<RecordImage>{} : found->second;
}

void ToolSession::startNewConversationNow() {
  transcript_.clear();
  tasks_.clear();
  taskOrder_.clear();
  images_.clear();
  imageOrder_.clear();
  recordIDs_.clear();
  recordOrder_.clear();
  recordWatermark_.reset();
  appendNow({Entry::notice{domain::EntryID(qv::Uuid::random()), domain::ProductNoticeCase::newConversation{}, now()}});
}

void ToolSession::humanMessageInRecord() {
  if (!domain::isAwaiting(currentState_) || !bridged_.empty()) return;
  pending_.reset();
  lastSeenRequest_.reset();
  waitingDeclared_ = false;
  declaredWaitingSeenAt_.reset();
  transition(State::working{}, std::nullopt, TransitionCause::of(TransitionCause::Kind::recordHumanMessage));
}

void ToolSession::toolTurnInRecordNow() {
  if (!domain::isLive(currentState_)) return;
  ++humanTurns_;
  if (std::holds_alternative<State::awaitingInput>(currentState_) && bridged_.empty()) {
    waitingDeclared_ = false;
    declaredWaitingSeenAt_.reset();
    transition(State::working{}, std::nullopt, TransitionCause::of(TransitionCause::Kind::recordToolTurn));
    return;
  }
  log("session %{public}s: turn begun by the tool itself (a background task finished), no transition, state "
      "%{public}s, turn %{public}s",
      {std::string(stateName(currentState_)), std::to_string(humanTurns_)});
}

void ToolSession::turnEndInRecordNow() {
  if (!domain::isLive(currentState_)) return;
  const bool running = std::holds_alternative<State::starting>(currentState_) ||
                       std::holds_alternative<State::working>(currentState_);
  if (openApproval_ && running) resolveOpenApproval(true);
  if (running && !expectsToolReaction_) {
    awaitUser(std::nullopt, TransitionCause::of(TransitionCause::Kind::recordTurnEnded));
    return;
  }
  log("session %{public}s: turn end in the conversation record ignored, state %{public}s, turn %{public}s: %{public}s",
      {std::string(stateName(currentState_)), std::to_string(humanTurns_),
       expectsToolReaction_ ? "the tool has not reacted to the reply yet" : "the session already waits"});
}

void ToolSession::toolDeclaredNow(std::optional<ToolWaiting> waiting) {
  if (std::holds_alternative<State::starting>(currentState_) || !domain::isLive(currentState_)) return;
  if (!waiting) {
    declaredWaitingSeenAt_.reset();
    if (!waitingDeclared_) return;
    waitingDeclared_ = false;
    if (domain::isAwaiting(currentState_)) {
      pending_.reset();
      lastSeenRequest_.reset();
      transition(State::working{}, std::nullopt, TransitionCause::of(TransitionCause::Kind::toolResumed));
    }
    return;
  }
  if (waiting->since && answeredAt_ && *waiting->since <= *answeredAt_) return;
  if (!waiting->since && expectsToolReaction_) return;
  if (domain::isAwaiting(currentState_)) {
    waitingDeclared_ = true;
    declaredWaitingSeenAt_.reset();
    return;
  }
  if (!std::holds_alternative<State::working>(currentState_)) return;
  const auto at = now();
  const auto firstSeen = declaredWaitingSeenAt_.value_or(at);
  declaredWaitingSeenAt_ = firstSeen;
  const auto began = waiting->since ? std::min(firstSeen, *waiting->since) : firstSeen;
  if (at - began < declaredWaitSettles) return;
  declaredWaitingSeenAt_.reset();
  waitingDeclared_ = true;
  std::string screen = "no screen";
  if (screen_) {
    const auto columns = screen_->columns() < 1 ? 80 : screen_->columns();
    const auto rows = screen_->rows() < 1 ? 40 : screen_->rows();
    screen = std::to_string(columns) + "\u00d7" + std::to_string(rows);
  }
  const std::string changed =
      lastScreenChangeAt_
          ? std::to_string(std::chrono::duration_cast<std::chrono::seconds>(at - *lastScreenChangeAt_).count()) + " s"
          : "never changed";
  log("session %{public}s: the tool declares a wait, screen %{public}s, changed %{public}s, request %{public}s",
      {screen, changed, requestKind(lastSeenRequest_)});
  if (lastSeenRequest_) {
    awaitUser(std::nullopt, TransitionCause::of(TransitionCause::Kind::toolDeclaredWaiting));
    return;
  }
  domain::SessionWording prompt = Wording::product{domain::ProductNoticeCase::toolAwaitsAnswer{}};
  if (waiting->what) prompt = Wording::tool{*waiting->what};
  const auto settledAt = lastScreenChangeAt_ ? std::max(began, *lastScreenChangeAt_) : began;
  transition(State::awaitingInput{std::move(prompt)}, domain::AISessionPause::question,
             TransitionCause::of(TransitionCause::Kind::toolDeclaredWaiting), settledAt);
}

void ToolSession::foundConversationNow(std::string key, std::optional<std::string> directory) {
  foundKey_ = std::move(key);
  if (directory) foundDirectory_ = std::move(directory);
}

void ToolSession::conversationNotResolvedNow(bool ambiguous, std::optional<std::string> directory) {
  if (foundKey_ && !ambiguous) return;
  foundKey_.reset();
  if (directory) foundDirectory_ = std::move(directory);
}

void ToolSession::rejoinCheckNow(bool toolIsIdle) {
  if (!rejoinCheckPending_) return;
  rejoinCheckPending_ = false;
  if (toolIsIdle && quietRejoin_ && std::holds_alternative<State::working>(currentState_))
    awaitUser(domain::AISessionPause::resumed, TransitionCause::of(TransitionCause::Kind::rejoined));
}

}  // namespace qv::ai
