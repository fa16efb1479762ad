// The coder of a device's presence report, compiled here once for every unit that uses it.
#include "contracts/ClientPresence.h"

#include "core/Coder.h"

QV_CODED_HERE(qv::contracts, ClientPresenceRequest)
