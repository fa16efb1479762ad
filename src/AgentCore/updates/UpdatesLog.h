// The log of the self-update's steps.
#pragma once

#include "platform/logging/Logger.h"

namespace qv::agent {

const platform::Logger& updatesLog();

}  // namespace qv::agent
