// The codec the agent core's tests encode payloads and decode answers and events with.
#pragma once

#include "WireProtocol/WireCodec.h"

namespace qv::agent {

inline const wire::WireCodec codec;

}  // namespace qv::agent
