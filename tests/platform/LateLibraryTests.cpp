// Libraries opened on first use: what a caller finds when the library or one of its functions is missing.
#include <gtest/gtest.h>

#include "platform/system/LateLibrary.h"

namespace qv::platform {
namespace {

using Cosine = double (*)(double);

TEST(LateLibraryTest, AMissingLibraryBindsNothingAndSaysWhy) {
  LateLibrary library("libqv-no-such-library.so.7");
  Cosine cosine = reinterpret_cast<Cosine>(1);
  library.bind(cosine, "cos");
  EXPECT_EQ(cosine, nullptr);
  EXPECT_NE(library.failure().find("libqv-no-such-library.so.7"), std::string::npos) << library.failure();
}

TEST(LateLibraryTest, TheFirstMissingFunctionIsTheFailureAndTheFoundOnesWork) {
  LateLibrary library("libm.so.6");
  Cosine cosine = nullptr;
  library.bind(cosine, "cos");
  ASSERT_TRUE(library.failure().empty()) << library.failure();
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);

  Cosine missing = reinterpret_cast<Cosine>(1);
  Cosine alsoMissing = reinterpret_cast<Cosine>(1);
  library.bind(missing, "qv_no_such_function");
  library.bind(alsoMissing, "qv_nor_this_one");
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(alsoMissing, nullptr);
  EXPECT_EQ(library.failure(), "libm.so.6 has no qv_no_such_function");
}

}  // namespace
}  // namespace qv::platform
