// Whether the object a notification rule speaks of still exists.
#pragma once

#include <string>

#include "Concurrency/Async.h"

namespace qv::notifications {

enum class ObjectPresence { present, gone, unknown };

// Answers for an object key such as "terminal:<UUID>"; callable from any task.
class ObjectPresenceChecking {
 public:
  virtual ~ObjectPresenceChecking() = default;
  virtual concurrency::Async<ObjectPresence> presence(std::string objectKey) const = 0;
};

}  // namespace qv::notifications
