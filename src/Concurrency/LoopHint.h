// How the agent's loops share their work among the threads that run them.
#pragma once

namespace qv::concurrency {

// The concurrency hint of the io_context every loop of the agent runs on, whatever the number of threads
// that run it. With it, work a loop thread posts stays with that thread and runs once its current
// handler returns, instead of waking an idle thread to take it: a request hops from the socket through
// the connection, the router and a service and back, and each hop would otherwise be a wake-up of
// another thread, costing more processor time than the parallel work saves. Work that comes from other
// threads (blocking jobs, the desktop toolkit) still wakes an idle loop thread, and locking stays on:
// several threads may run the loop.
inline constexpr int loopConcurrencyHint = 1;

}  // namespace qv::concurrency
