// The passkey of objects that exist only behind a shared_ptr, and the one function that makes them.
#pragma once

#include <memory>
#include <utility>

namespace qv::concurrency {

template <class T, class... Args>
std::shared_ptr<T> makeActor(Args&&... args);

// A constructor that takes Badge<T> first can be public (so std::make_shared reaches it) and still be
// called by makeActor<T>() alone: only makeActor can make a badge. Actors and other objects that hand
// out shared_from_this() or weak_from_this() are built this way, so none ever lives outside a shared_ptr.
template <class T>
class Badge {
  Badge() = default;

  template <class U, class... Args>
  friend std::shared_ptr<U> makeActor(Args&&... args);
};

// Makes a T whose constructor takes Badge<T> followed by `args`. A type with arguments to check before
// construction offers its own static make() that checks them and then calls this.
template <class T, class... Args>
std::shared_ptr<T> makeActor(Args&&... args) {
  return std::make_shared<T>(Badge<T>(), std::forward<Args>(args)...);
}

}  // namespace qv::concurrency
