/* Feeds g++'s -fsanitize-coverage=trace-pc callbacks into afl-fuzz's edge map, so that the fuzz
   preset gets coverage feedback without afl++'s compiler wrappers. */
#include <stdint.h>

/* The fork server's shared-memory map, 64 KiB; afl-compiler-rt points it at a local buffer until
   afl-fuzz attaches, so writes are always safe. */
extern uint8_t* __afl_area_ptr;
/* Start of the executable image: subtracting it keeps block ids stable across runs of a PIE binary,
   so queues and minimised corpora from different campaigns compare. */
extern char __executable_start;

static __thread uintptr_t previousBlock;

__attribute__((no_sanitize_coverage, no_sanitize_address, no_sanitize_undefined)) void __sanitizer_cov_trace_pc(void) {
  uintptr_t block = (uintptr_t)__builtin_return_address(0) - (uintptr_t)&__executable_start;
  block = (uintptr_t)(((uint64_t)block * 0x9E3779B97F4A7C15u) >> 48);
  __afl_area_ptr[block ^ previousBlock]++;
  previousBlock = block >> 1;
}
