// The coders of the watch's scrollback pages, compiled here once for every unit that uses them.
#include "contracts/WatchScrollbackPage.h"

#include "core/Coder.h"

QV_CODED_HERE(qv::contracts, WatchTerminalLine, WatchScrollbackCursor, WatchScrollbackPage)
