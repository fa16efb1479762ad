// The notification objects' system log category.
#pragma once

#include "platform/logging/Logger.h"

namespace qv::notifications::detail {

const platform::Logger& notificationLog();

}  // namespace qv::notifications::detail
