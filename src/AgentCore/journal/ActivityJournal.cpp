// The activity journal actor and its stores.
#include "AgentCore/journal/ActivityJournal.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <algorithm>
#include <cerrno>
#include <stop_token>

#include "core/Coder.h"
#include "platform/datafolder/DataFolder.h"
#include "platform/posix/SystemCalls.h"

namespace qv::agent {

using concurrency::Async;

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The end of the JSON value that starts at `start` inside an array: the index of the ',' or ']' that
// follows it at the array's own level, or the text's size when the text ends first.
std::size_t elementEnd(std::string_view text, std::size_t start) {
  int depth = 0;
  bool inString = false;
  for (std::size_t index = start; index < text.size(); ++index) {
    const char c = text[index];
    if (inString) {
      if (c == '\\') ++index;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '{' || c == '[') ++depth;
    else if (c == '}' || c == ']') {
      if (depth == 0) return index;
      --depth;
    } else if (c == ',' && depth == 0) {
      return index;
    }
  }
  return text.size();
}

// The sequence number of an element that is JSON but not an entry.
std::optional<std::uint64_t> sequenceOf(std::string_view element) {
  auto json = parseJson(element);
  if (!json || !json->is_object()) return std::nullopt;
  auto found = json->find("sequence");
  if (found == json->end()) return std::nullopt;
  auto sequence = decode<std::uint64_t>(*found);
  if (!sequence) return std::nullopt;
  return *sequence;
}

std::uint64_t highestOf(const std::vector<ActivityEntry>& entries) {
  std::uint64_t highest = 0;
  for (const auto& entry : entries) highest = std::max(highest, entry.sequence);
  return highest;
}

bool caused(const ActivityEntry& entry, const std::optional<DeviceID>& device) {
  return device && entry.causedBy && *entry.causedBy == *device;
}

}  // namespace

FileActivityJournalStorage::Reading FileActivityJournalStorage::read(std::string_view text) {
  Reading reading;
  std::size_t index = 0;
  while (index < text.size() && isSpace(text[index])) ++index;
  if (index == text.size() || text[index] != '[') {
    reading.isDamaged = index < text.size();
    return reading;
  }
  ++index;
  bool closed = false;
  while (index < text.size()) {
    while (index < text.size() && (isSpace(text[index]) || text[index] == ',')) ++index;
    if (index == text.size()) break;
    if (text[index] == ']') {
      closed = true;
      ++index;
      break;
    }
    const auto end = elementEnd(text, index);
    if (end == index) {
      // A stray closing brace: no element starts here.
      reading.isDamaged = true;
      ++index;
      continue;
    }
    const auto element = text.substr(index, end - index);
    if (auto entry = decodeText<ActivityEntry>(element, CodingContext::seconds())) {
      reading.stored.entries.push_back(std::move(*entry));
    } else {
      reading.isDamaged = true;
      if (auto sequence = sequenceOf(element))
        reading.stored.highestSequence = std::max(reading.stored.highestSequence, *sequence);
    }
    index = end;
  }
  while (index < text.size() && isSpace(text[index])) ++index;
  if (!closed || index < text.size()) reading.isDamaged = true;
  reading.stored.highestSequence = std::max(reading.stored.highestSequence, highestOf(reading.stored.entries));
  return reading;
}

std::expected<StoredActivity, std::error_code> FileActivityJournalStorage::load() {
  std::lock_guard lock(mutex_);
  auto contents = platform::posix::readWholeFile(location_);
  if (!contents) {
    isDamaged_ = contents.error().code != ENOENT;
    return StoredActivity{};
  }
  auto reading = read(*contents);
  isDamaged_ = reading.isDamaged;
  return std::move(reading.stored);
}

std::expected<void, std::error_code> FileActivityJournalStorage::save(const std::vector<ActivityEntry>& entries) {
  std::lock_guard lock(mutex_);
  if (auto made = platform::ensurePrivateDirectory(location_.parent_path()); !made)
    return std::unexpected(made.error().errorCode());
  auto text = encodeText(entries, CodingContext::seconds());
  if (!text) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (isDamaged_) {
    auto moved = platform::posix::rename(location_, location_.parent_path() / damagedName);
    if (!moved && moved.error().code != ENOENT) return std::unexpected(moved.error().errorCode());
    isDamaged_ = false;
  }
  if (auto written = platform::writeFileAtomically(location_, *text); !written)
    return std::unexpected(written.error().errorCode());
  return {};
}

std::expected<StoredActivity, std::error_code> InMemoryActivityJournalStorage::load() {
  std::lock_guard lock(mutex_);
  return StoredActivity{entries_, highestOf(entries_)};
}

std::expected<void, std::error_code> InMemoryActivityJournalStorage::save(const std::vector<ActivityEntry>& entries) {
  std::lock_guard lock(mutex_);
  entries_ = entries;
  return {};
}

std::shared_ptr<ActivityJournal> ActivityJournal::make(const concurrency::Executor& executor,
                                                       std::shared_ptr<Storage> storage, std::int64_t limit,
                                                       DeviceNaming naming, const Clock& clock,
                                                       std::shared_ptr<concurrency::BlockingIOExecutor> blocking) {
  QV_PRECONDITION(limit >= 1);
  return concurrency::makeActor<ActivityJournal>(executor, std::move(storage), limit, std::move(naming), clock,
                                                 std::move(blocking));
}

ActivityJournal::ActivityJournal(concurrency::Badge<ActivityJournal>, const concurrency::Executor& executor,
                                 std::shared_ptr<Storage> storage, std::int64_t limit, DeviceNaming naming,
                                 const Clock& clock, std::shared_ptr<concurrency::BlockingIOExecutor> blocking)
    : Actor(executor),
      storage_(std::move(storage)),
      limit_(limit),
      naming_(std::move(naming)),
      clock_(clock),
      blocking_(std::move(blocking)),
      updates_(concurrency::BroadcastStream<ActivityEntry>::make(
          concurrency::BufferingPolicy::bufferingNewest(subscriberBuffer))) {}

Async<ActivityEntry> ActivityJournal::append(wire::AgentJournalEvent event, std::optional<std::string> subject,
                                             std::optional<DeviceID> causedBy) {
  return onStrand(&ActivityJournal::appendOnStrand, event, std::move(subject), std::move(causedBy));
}

Async<std::vector<ActivityEntry>> ActivityJournal::entries(std::optional<std::uint64_t> after,
                                                           std::optional<DeviceID> excluding, std::int64_t limit) {
  return onStrand(&ActivityJournal::entriesOnStrand, after, std::move(excluding), limit);
}

Async<std::int64_t> ActivityJournal::count() { return onStrand(&ActivityJournal::countOnStrand); }

Async<void> ActivityJournal::loadIfNeeded() { return onStrand(&ActivityJournal::loadOnStrand); }

Async<void> ActivityJournal::record(security::SecurityEvent event) {
  return onStrand(&ActivityJournal::recordOnStrand, std::move(event));
}

void ActivityJournal::observed(const security::SecurityEvent& event) {
  asio::co_spawn(strand(), record(event), asio::detached);
}

std::optional<wire::AgentJournalEvent> ActivityJournal::journalEvent(const security::SecurityEvent& event) {
  using Kind = security::SecurityEvent::Kind;
  using Event = wire::AgentJournalEvent;
  const bool succeeded = event.outcome == security::SecurityEvent::Outcome::succeeded;
  switch (event.kind) {
    case Kind::pairingCompleted: return succeeded ? std::optional(Event::devicePaired) : std::nullopt;
    case Kind::deviceRevoked:
    case Kind::deviceLeft: return Event::deviceRevoked;
    case Kind::authenticationFailed: return Event::authenticationFailed;
    case Kind::delegationAccepted: return succeeded ? std::optional(Event::delegationAccepted) : std::nullopt;
    default: return std::nullopt;
  }
}

concurrency::AsyncStream<ActivityEntry> ActivityJournal::updates(std::optional<DeviceID> excluding) {
  auto subscription = updates_->subscribe();
  auto [stream, input] = concurrency::AsyncStream<ActivityEntry>::makeStream();
  // The consumer going away stops the relay, which then lets go of its subscription.
  auto stop = std::make_shared<std::stop_source>();
  input.onTermination([stop](concurrency::StreamTermination) { stop->request_stop(); });
  auto relay = [subscription = std::move(subscription), input, stop,
                excluding = std::move(excluding)]() mutable -> Async<void> {
    for (;;) {
      auto entry = co_await subscription.next(stop->get_token());
      if (!entry) break;
      if (!caused(*entry, excluding)) input.yield(std::move(*entry));
    }
    input.finish();
  };
  asio::co_spawn(generalExecutor(), std::move(relay), asio::detached);
  return std::move(stream);
}

Async<ActivityEntry> ActivityJournal::appendOnStrand(wire::AgentJournalEvent event, std::optional<std::string> subject,
                                                     std::optional<DeviceID> causedBy) {
  auto turn = co_await turns_.take();
  co_return co_await add(event, std::move(subject), std::move(causedBy));
}

Async<std::vector<ActivityEntry>> ActivityJournal::entriesOnStrand(std::optional<std::uint64_t> after,
                                                                   std::optional<DeviceID> excluding,
                                                                   std::int64_t limit) {
  auto turn = co_await turns_.take();
  co_await load();
  std::vector<ActivityEntry> page;
  const auto count = std::min(limit, limit_);
  if (count < 1) co_return page;
  const auto floor = after.value_or(0);
  for (const auto& entry : entries_) {
    if (entry.sequence <= floor || caused(entry, excluding)) continue;
    page.push_back(entry);
    if (static_cast<std::int64_t>(page.size()) == count) break;
  }
  co_return page;
}

Async<std::int64_t> ActivityJournal::countOnStrand() {
  auto turn = co_await turns_.take();
  co_await load();
  co_return static_cast<std::int64_t>(entries_.size());
}

Async<void> ActivityJournal::loadOnStrand() {
  auto turn = co_await turns_.take();
  co_await load();
}

Async<void> ActivityJournal::recordOnStrand(security::SecurityEvent event) {
  auto journalEntry = journalEvent(event);
  if (!journalEntry) co_return;
  // The name is asked before the turn is taken, so other operations go on while it is looked up.
  std::optional<std::string> subject;
  if (event.deviceID && naming_) subject = co_await naming_(*event.deviceID);
  auto turn = co_await turns_.take();
  co_await add(*journalEntry, std::move(subject), std::nullopt);
}

// On the strand, holding the turn.
Async<void> ActivityJournal::load() {
  if (isLoaded_) co_return;
  isLoaded_ = true;
  auto read = [storage = storage_] { return storage->load(); };
  auto loaded = co_await blocking_->run(std::move(read));
  entries_.clear();
  if (loaded && *loaded) {
    entries_ = std::move((*loaded)->entries);
    lastSequence_ = std::max(lastSequence_, (*loaded)->highestSequence);
  }
  // Kept in sequence order, each number once, so paging by `after` sees every entry.
  std::sort(entries_.begin(), entries_.end(),
            [](const ActivityEntry& a, const ActivityEntry& b) { return a.sequence < b.sequence; });
  entries_.erase(std::unique(entries_.begin(), entries_.end(),
                             [](const ActivityEntry& a, const ActivityEntry& b) { return a.sequence == b.sequence; }),
                 entries_.end());
  if (!entries_.empty()) lastSequence_ = std::max(lastSequence_, entries_.back().sequence);
  if (static_cast<std::int64_t>(entries_.size()) > limit_)
    entries_.erase(entries_.begin(), entries_.end() - limit_);
}

// On the strand, holding the turn.
Async<ActivityEntry> ActivityJournal::add(wire::AgentJournalEvent event, std::optional<std::string> subject,
                                          std::optional<DeviceID> causedBy) {
  co_await load();
  ActivityEntry entry{++lastSequence_, clock_.now(), event, std::move(subject), std::move(causedBy)};
  entries_.push_back(entry);
  if (static_cast<std::int64_t>(entries_.size()) > limit_)
    entries_.erase(entries_.begin(), entries_.end() - limit_);
  auto save = [storage = storage_, entries = entries_] { return storage->save(entries); };
  co_await blocking_->run(std::move(save));
  updates_->send(entry);
  co_return entry;
}

}  // namespace qv::agent
