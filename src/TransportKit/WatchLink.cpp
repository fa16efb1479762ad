// Single-shot replies to watch link requests.
#include "TransportKit/WatchLink.h"

namespace qv::transport {

bool WatchLinkRequest::isAnswered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

bool WatchLinkRequest::reply(WatchMessage message) {
  {
    std::lock_guard lock(mutex_);
    if (answered_) return false;
    answered_ = true;
  }
  answer_(std::move(message));
  return true;
}

void WatchLinkRequest::refuse() { reply({{std::string(WatchLinkKey::refusal), qv::Bytes{}}}); }

void WatchLinkRequest::refuseLate() {
  reply({{std::string(WatchLinkKey::refusal), qv::Bytes{}}, {std::string(WatchLinkKey::late), qv::Bytes{}}});
}

}  // namespace qv::transport
