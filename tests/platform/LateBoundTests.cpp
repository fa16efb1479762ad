// The resolver behind late-bound imports: the first call fills a function's slot from the library, and a
// library or function that is missing ends the process saying which.
#include <gtest/gtest.h>

#include "platform/system/LateBound.h"

namespace qv::platform {
namespace {

using Cosine = double (*)(double);

// Two functions of one library, the way the generated assembly lays them out.
struct TwoFunctions {
  void* slots[2] = {nullptr, nullptr};
  std::uint32_t offsets[2];
  std::uint8_t libraries[2] = {0, 0};
  void* handles[1] = {nullptr};
  LateBoundGroup group;

  TwoFunctions(const char* names, std::uint32_t second, const char* sonames)
      : offsets{0, second}, group{slots, names, offsets, libraries, sonames, handles, 2, 1} {}
};

TEST(LateBoundTest, TheFirstCallFillsTheSlotFromTheLibrary) {
  TwoFunctions imports("cos\0sin", 4, "libm.so.6\0");
  void* found = qv_late_bound_resolve(&imports.group, 0);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(imports.slots[0], found);
  EXPECT_EQ(imports.slots[1], nullptr);
  EXPECT_DOUBLE_EQ(reinterpret_cast<Cosine>(found)(0.0), 1.0);
  // A slot filled is what a second resolve gives, without looking the function up again.
  imports.slots[0] = reinterpret_cast<void*>(&imports);
  EXPECT_EQ(qv_late_bound_resolve(&imports.group, 0), &imports);
  EXPECT_DOUBLE_EQ(reinterpret_cast<Cosine>(qv_late_bound_resolve(&imports.group, 1))(0.0), 0.0);
}

TEST(LateBoundDeathTest, AMissingLibraryOrFunctionEndsTheProcessNamingIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TwoFunctions missingFunction("cos\0qv_no_such_function", 4, "libm.so.6\0");
  EXPECT_DEATH(qv_late_bound_resolve(&missingFunction.group, 1), "libm.so.6 has no function qv_no_such_function");
  TwoFunctions missingLibrary("cos\0sin", 4, "libqv-no-such-library.so.7\0");
  EXPECT_DEATH(qv_late_bound_resolve(&missingLibrary.group, 0), "libqv-no-such-library.so.7 cannot be loaded");
}

}  // namespace
}  // namespace qv::platform
