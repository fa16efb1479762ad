// The coding of the ClientPresence types, compiled once for every unit that uses them.
#include "contracts/ClientPresence.h"

#include "core/Coder.h"

QV_CODED_HERE(qv::contracts, ClientPresenceRequest)
