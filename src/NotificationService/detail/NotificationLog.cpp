// The notification logger, made once.
#include "NotificationService/detail/NotificationLog.h"

#include <string>

#include "Diagnostics/LogSubsystem.h"

namespace qv::notifications::detail {

const platform::Logger& notificationLog() {
  static const platform::Logger logger(std::string(diagnostics::LogSubsystem::agent),
                                       std::string(diagnostics::LogCategory::notifications));
  return logger;
}

}  // namespace qv::notifications::detail
