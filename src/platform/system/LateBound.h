// The resolver behind the functions a late-bound import library stands in for (cmake/LateBound.cmake):
// each of them jumps through a slot that the first call fills from the real library, opened then.
#pragma once

#include <cstdint>

namespace qv::platform {

// One import library's description, laid out by its generated assembly.
struct LateBoundGroup {
  void** slots;                   // one per function, empty until its first call
  const char* names;              // the functions' names, each ended by a NUL ...
  const std::uint32_t* offsets;   // ... and where each begins in `names`
  const std::uint8_t* libraries;  // which of the sonames holds each function
  const char* sonames;            // the libraries, each ended by a NUL, the list by an empty one
  void** handles;                 // one per library, empty until it is first opened
  std::uint32_t count;
  std::uint32_t libraryCount;
};

}  // namespace qv::platform

// The address of function `index` of `group`, stored in its slot, opening the group's libraries the
// first time. A library that cannot be opened or lacks the function ends the process with a message
// saying which: the call cannot go on without it, and its caller has no way to hear of a failure.
extern "C" void* qv_late_bound_resolve(const qv::platform::LateBoundGroup* group, std::uint32_t index);
