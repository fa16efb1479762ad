// Activity journal entries turned into the feed's wire entries.
#include "Velmoran/app/ActivityJournalFeed.h"

#include "Concurrency/TaskHandle.h"

namespace qv::app {

using concurrency::Async;

Async<std::vector<wire::AgentJournalEntryDTO>> ActivityJournalFeed::entries(std::optional<std::uint64_t> after,
                                                                            std::int64_t limit,
                                                                            std::optional<domain::DeviceID> excluding) {
  auto journal = journal_;
  auto stored = co_await journal->entries(after, std::move(excluding), limit);
  std::vector<wire::AgentJournalEntryDTO> page;
  page.reserve(stored.size());
  for (const auto& entry : stored) page.push_back(entry.dto());
  co_return page;
}

concurrency::AsyncStream<wire::AgentJournalEntryDTO> ActivityJournalFeed::updates(
    std::optional<domain::DeviceID> excluding) {
  auto [stream, output] = concurrency::AsyncStream<wire::AgentJournalEntryDTO>::makeStream(
      concurrency::BufferingPolicy::bufferingNewest(agent::ActivityJournal::subscriberBuffer));
  auto source = std::make_shared<concurrency::AsyncStream<agent::ActivityEntry>>(journal_->updates(std::move(excluding)));
  auto task = concurrency::spawn(executor_, [source, output](concurrency::CancelToken token) -> Async<void> {
    while (true) {
      auto next = co_await source->next(token);
      if (!next) break;
      if (std::holds_alternative<concurrency::yield_result::Terminated>(output.yield(next->dto()))) break;
    }
    output.finish();
  });
  output.onTermination([task](concurrency::StreamTermination) { task.cancel(); });
  return std::move(stream);
}

}  // namespace qv::app
