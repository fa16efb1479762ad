// A browse session: the discovery browser and the task that reports its first non-empty list.
#include "AgentCore/AvahiServiceBrowsing.h"

#include "Concurrency/TaskHandle.h"
#include "LocalDiscovery/BonjourDiscovery.h"

namespace qv::agent {

namespace {

class AvahiBrowseSession final : public BrowseSession {
 public:
  AvahiBrowseSession(concurrency::Executor executor, std::function<void(BrowseEvent)> report)
      : browser_(std::make_shared<discovery::ServiceBrowser>(executor)) {
    auto follow = [agents = browser_->agents(), report = std::move(report)](
                      concurrency::CancelToken token) mutable -> concurrency::Async<void> {
      for (;;) {
        auto next = co_await agents.next(token);
        if (!next) co_return;
        if (!next->empty()) report(BrowseEvent::found);
      }
    };
    task_ = concurrency::spawn(executor, std::move(follow));
  }
  ~AvahiBrowseSession() override {
    task_.cancel();
    browser_->stop();
  }

 private:
  std::shared_ptr<discovery::ServiceBrowser> browser_;
  concurrency::TaskHandle task_;
};

}  // namespace

std::unique_ptr<BrowseSession> AvahiServiceBrowsing::browse(std::string, std::function<void(BrowseEvent)> report) {
  return std::make_unique<AvahiBrowseSession>(executor_, std::move(report));
}

}  // namespace qv::agent
