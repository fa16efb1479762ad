// The search back end behind the search request service, and the device-side search interface.
#pragma once

#include "Concurrency/AsyncStream.h"
#include "contracts/SearchContracts.h"
#include "contracts/ServiceErrorPayload.h"
#include "domain/DomainFailure.h"

namespace qv::contracts {

class SearchServicePort {
 public:
  using ProgressStream = concurrency::AsyncStream<SearchProgressDTO, domain::DomainFailure>;

  virtual ~SearchServicePort() = default;

  // Returns at once. The search runs on a task the call starts; its items are buffered without bound
  // and yielded in order; the stream ends normally when the search is over, with the failure when it
  // fails; a consumer that stops consuming cancels the task.
  virtual ProgressStream search(SearchRequest request) = 0;
};

// The device side of search; nothing in the agent implements or calls it.
class RemoteSearching {
 public:
  using ProgressStream = concurrency::AsyncStream<SearchProgressDTO, ServiceErrorPayload>;

  virtual ~RemoteSearching() = default;
  virtual ProgressStream search(SearchRequest request) = 0;
};

}  // namespace qv::contracts
