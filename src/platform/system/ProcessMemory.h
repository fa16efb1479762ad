// How the agent's process takes memory from the system.
#pragma once

namespace qv::platform {

// Buffers of a megabyte and more (frame payloads up to the payload limit, inflated frames) are mapped
// each on its own and handed back to the system when freed. The allocator would otherwise raise its
// mapping threshold after the first such buffer is freed and serve the next ones from its heaps, where a
// burst of them (a peer flooding frames that inflate to the limit) stays resident long after it ended.
// Below that size, a heap keeps up to a megabyte free at its top: a stream of 64 KiB frame buffers,
// each freed as the next is made, reuses the same pages instead of handing them back and faulting
// them in again for every frame.
// Called once at the start of the process, before its threads start.
void keepLargeBuffersOutOfTheHeap();

}  // namespace qv::platform
