// The activity journal as the control service's feed: pages and live entries in their wire form.
#pragma once

#include <memory>

#include "AgentCore/ControlAgentService.h"
#include "AgentCore/journal/ActivityJournal.h"

namespace qv::app {

class ActivityJournalFeed final : public agent::ActivityFeed {
 public:
  ActivityJournalFeed(concurrency::Executor executor, std::shared_ptr<agent::ActivityJournal> journal)
      : executor_(std::move(executor)), journal_(std::move(journal)) {}

  concurrency::Async<std::vector<wire::AgentJournalEntryDTO>> entries(std::optional<std::uint64_t> after,
                                                                      std::int64_t limit,
                                                                      std::optional<domain::DeviceID> excluding) override;
  // Forwarded by a task of its own that ends when either side drops its end.
  concurrency::AsyncStream<wire::AgentJournalEntryDTO> updates(std::optional<domain::DeviceID> excluding) override;

 private:
  concurrency::Executor executor_;
  std::shared_ptr<agent::ActivityJournal> journal_;
};

}  // namespace qv::app
