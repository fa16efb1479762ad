// Device locations, staleness and load states.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "core/Coder.h"
#include "domain/DeviceLocation.h"
#include "domain/LoadState.h"
#include "domain/Staleness.h"

namespace qv::domain {
namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(DeviceLocation, Validity) {
  struct Case {
    DeviceLocation location;
    bool expected;
  };
  const auto tenYearsAgo = qv::timestampFromMicroseconds(1'400'000'000'000'000);
  const Case cases[] = {
      {{90, 180, std::nullopt, std::nullopt}, true},
      {{-90, -180, 0.0, tenYearsAgo}, true},
      {{0, 0, -0.0, std::nullopt}, true},
      {{90.0001, 0, std::nullopt, std::nullopt}, false},
      {{0, -180.0001, std::nullopt, std::nullopt}, false},
      {{infinity, 0, std::nullopt, std::nullopt}, false},
      {{nan, 0, std::nullopt, std::nullopt}, false},
      {{0, nan, std::nullopt, std::nullopt}, false},
      {{0, 0, -1.0, std::nullopt}, false},
      {{0, 0, infinity, std::nullopt}, false},
      {{0, 0, nan, std::nullopt}, false},
  };
  for (const auto& testCase : cases)
    EXPECT_EQ(testCase.location.isValid(), testCase.expected)
        << testCase.location.latitude << ", " << testCase.location.longitude;
}

TEST(DeviceLocation, EqualityAndHashFollowFloatingPoint) {
  const DeviceLocation zero{0.0, 0.0, std::nullopt, std::nullopt};
  const DeviceLocation negativeZero{-0.0, -0.0, std::nullopt, std::nullopt};
  EXPECT_EQ(zero, negativeZero);
  EXPECT_EQ(std::hash<DeviceLocation>{}(zero), std::hash<DeviceLocation>{}(negativeZero));
  const DeviceLocation notANumber{nan, 0, std::nullopt, std::nullopt};
  EXPECT_NE(notANumber, notANumber);
  EXPECT_NE(zero, (DeviceLocation{0.0, 0.0, 0.0, std::nullopt}));
}

TEST(DeviceLocation, JsonLeavesOutAbsentFieldsAndDoesNotValidate) {
  EXPECT_EQ(qv::encodeText(DeviceLocation{1.5, -2.25, std::nullopt, std::nullopt}).value(),
            R"({"latitude":1.5,"longitude":-2.25})");
  const auto far = qv::decodeText<DeviceLocation>(R"({"latitude":95,"longitude":0,"accuracy":null,"capturedAt":1000})");
  ASSERT_TRUE(far);
  EXPECT_FALSE(far->isValid());
  EXPECT_EQ(far->capturedAt, qv::timestampFromMicroseconds(1'000'000));
  EXPECT_FALSE(qv::decodeText<DeviceLocation>(R"({"latitude":1})"));
}

TEST(DeviceLocation, UnavailableSourceKnowsNothing) {
  UnavailableLocationSource source;
  bool called = false;
  source.currentLocation([&](std::optional<DeviceLocation> location) {
    called = true;
    EXPECT_FALSE(location);
  });
  EXPECT_TRUE(called);
}

TEST(Staleness, BuiltFromUpdateTimeAndFlags) {
  const auto time = qv::timestampFromMicroseconds(5'000'000);
  EXPECT_EQ(makeStaleness(std::nullopt, true, true), Staleness{StalenessCase::fresh{}});
  EXPECT_EQ(makeStaleness(time, true, true), Staleness{StalenessCase::refreshing{time}});
  EXPECT_EQ(makeStaleness(time, true, false), Staleness{StalenessCase::fresh{}});
  EXPECT_EQ(makeStaleness(time, false, false), Staleness{StalenessCase::cached{time}});
  EXPECT_FALSE(isStale(StalenessCase::fresh{}));
  EXPECT_TRUE(isStale(StalenessCase::cached{time}));
  EXPECT_EQ(lastUpdated(StalenessCase::refreshing{time}), time);
  EXPECT_EQ(lastUpdated(StalenessCase::fresh{}), std::nullopt);
  EXPECT_NE(Staleness{StalenessCase::cached{time}}, Staleness{StalenessCase::refreshing{time}});
}

TEST(LoadState, KeepsALoadedValueThroughReloadsAndFailures) {
  using State = LoadState<int, std::string>;
  State state;
  state.beginLoading();
  EXPECT_TRUE(state.isLoading());
  EXPECT_TRUE(state.fail("offline"));
  EXPECT_EQ(state.failure(), "offline");
  state.beginLoading();
  EXPECT_TRUE(state.isLoading());
  state.finish(7);
  EXPECT_EQ(state.value(), 7);
  state.beginLoading();
  EXPECT_EQ(state.value(), 7);
  EXPECT_FALSE(state.fail("again"));
  EXPECT_EQ(state.value(), 7);
  State failed;
  failed.fail("x");
  failed.finish(1);
  EXPECT_EQ(failed, (State{State::loaded{1}}));
}

}  // namespace
}  // namespace qv::domain
