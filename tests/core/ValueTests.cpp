// Bytes, base64, big-endian helpers, secrets, UUIDs, integers, time rounding and the lean deque.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/Bytes.h"
#include "core/Error.h"
#include "core/Integers.h"
#include "core/LeanDeque.h"
#include "core/OptionSet.h"
#include "core/Time.h"
#include "core/Uuid.h"

namespace qv {
namespace {

TEST(Base64, EncodesWithPaddingAndDecodesStrictly) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64Encode(Bytes::fromText(plain)), encoded);
    EXPECT_EQ(base64Decode(encoded), Bytes::fromText(plain)) << encoded;
  }
  EXPECT_EQ(base64Encode(Bytes{0xfb, 0xff}), "+/8=");
  for (const char* bad : {"Zg", "Zg=", "Zg===", "Z===", "Zm9v\n", " Zm9v", "Zm-v", "Zg==Zm9v", "QR==", "Zm9=", "=Zm9"})
    EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
}

TEST(BigEndian, PutAndGetAtAnOffset) {
  std::vector<std::uint8_t> out{0xAA};
  putBigEndian<std::uint16_t>(out, 0x0102);
  putBigEndian<std::uint32_t>(out, 0x03040506);
  putBigEndian<std::uint64_t>(out, 0x0708090A0B0C0D0Eull);
  EXPECT_EQ(out.size(), 15u);
  EXPECT_EQ(getBigEndian<std::uint16_t>(out, 1), 0x0102);
  EXPECT_EQ(getBigEndian<std::uint32_t>(out, 3), 0x03040506u);
  EXPECT_EQ(getBigEndian<std::uint64_t>(out, 7), 0x0708090A0B0C0D0Eull);
}

TEST(SecretBytes, MovesLeaveNothingBehind) {
  SecretBytes secret = SecretBytes::fromText("hunter2");
  SecretBytes moved = std::move(secret);
  EXPECT_TRUE(secret.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_EQ(moved.size(), 7u);
  EXPECT_EQ(moved, SecretBytes::fromText("hunter2"));
  EXPECT_FALSE(moved == SecretBytes::fromText("hunter3"));
  moved.wipe();
  EXPECT_TRUE(moved.empty());
  static_assert(!std::is_copy_constructible_v<SecretBytes>);
}

TEST(Uuid, ParsesEitherCaseAndWritesUpperCase) {
  const auto lower = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  const auto upper = Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  ASSERT_TRUE(lower && upper);
  EXPECT_EQ(*lower, *upper);
  EXPECT_EQ(lower->text(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  for (const char* bad : {"", "e621e1f8c36c495a93fc0c247a3e6e5f", "{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}",
                          "e621e1f8-c36c-495a-93fc-0c247a3e6e5g", "e621e1f8-c36c-495a-93fc0-c247a3e6e5f",
                          "e621e1f8-c36c-495a-93fc-0c247a3e6e5f0"})
    EXPECT_FALSE(Uuid::parse(bad).has_value()) << bad;
}

TEST(Uuid, RandomIsVersionFourAndFresh) {
  std::unordered_set<Uuid> seen;
  for (int index = 0; index < 1000; ++index) {
    const Uuid uuid = Uuid::random();
    EXPECT_EQ(uuid.bytes[6] >> 4, 4);
    EXPECT_EQ(uuid.bytes[8] >> 6, 2);
    EXPECT_TRUE(seen.insert(uuid).second);
  }
}

TEST(Integers, CheckedAndSaturating) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(checkedAdd<std::int64_t>(max, 1), std::nullopt);
  EXPECT_EQ(checkedSub<std::int64_t>(min, 1), std::nullopt);
  EXPECT_EQ(checkedMul<std::int64_t>(max / 2 + 1, 2), std::nullopt);
  EXPECT_EQ(checkedAdd<std::uint32_t>(1, 2), 3u);
  EXPECT_EQ(saturatingAdd<std::int64_t>(max, 5), max);
  EXPECT_EQ(saturatingAdd<std::int64_t>(min, -5), min);
  EXPECT_EQ(saturatingSub<std::uint64_t>(1, 2), 0u);
  EXPECT_EQ(saturatingMul<std::int64_t>(min, 2), min);
  EXPECT_EQ(saturatingMul<std::int64_t>(min, -2), max);
  EXPECT_EQ(exactInteger<std::int64_t>(3.0), 3);
  EXPECT_EQ(exactInteger<std::int64_t>(3.5), std::nullopt);
  EXPECT_EQ(exactInteger<std::int64_t>(9223372036854775808.0), std::nullopt);
  EXPECT_EQ(exactInteger<std::int64_t>(-9223372036854775808.0), min);
  EXPECT_EQ(exactInteger<std::uint64_t>(18446744073709551616.0), std::nullopt);
  EXPECT_EQ(exactInteger<std::uint64_t>(-1.0), std::nullopt);
  EXPECT_EQ(exactInteger<std::int32_t>(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
}

TEST(Time, WireMillisecondsRoundHalfAwayFromZero) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {1'000'500, 1001}, {1'000'499, 1000}, {-500, -1}, {-499, 0}, {-1'000'500, -1001}, {0, 0}};
  for (const auto& [micros, millis] : cases) EXPECT_EQ(toWireMilliseconds(timestampFromMicroseconds(micros)), millis) << micros;
  EXPECT_EQ(fromWireMilliseconds(1500), timestampFromMicroseconds(1'500'000));
  EXPECT_EQ(fromWireMilliseconds(std::numeric_limits<std::int64_t>::max()), std::nullopt);
}

TEST(Time, FloorSecondsAndSecondsForm) {
  EXPECT_EQ(floorSeconds(timestampFromMicroseconds(1'900'000)), 1);
  EXPECT_EQ(floorSeconds(timestampFromMicroseconds(-500'000)), -1);
  EXPECT_EQ(floorSeconds(timestampFromMicroseconds(-1'000'000)), -1);
  EXPECT_DOUBLE_EQ(toSecondsSince1970(timestampFromMicroseconds(1'700'000'000'250'000)), 1'700'000'000.25);
  EXPECT_EQ(fromSecondsSince1970(1'700'000'000.25), timestampFromMicroseconds(1'700'000'000'250'000));
  EXPECT_EQ(fromSecondsSince1970(std::numeric_limits<double>::infinity()), std::nullopt);
  EXPECT_EQ(fromSecondsSince1970(1e300), std::nullopt);
}

TEST(Time, SaturatingArithmeticAndManualClock) {
  const Timestamp far = timestampFromMicroseconds(std::numeric_limits<std::int64_t>::max() - 1);
  EXPECT_EQ(saturatingAdd(far, std::chrono::hours(1)), timestampFromMicroseconds(std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(saturatingMultiply(std::chrono::seconds(1), 1e30), Duration::max());
  ManualClock clock(timestampFromMicroseconds(0));
  clock.advance(std::chrono::milliseconds(1500));
  EXPECT_EQ(clock.now(), timestampFromMicroseconds(1'500'000));
}

struct Flags : OptionSet<Flags, std::uint8_t> {
  using OptionSet::OptionSet;
  static const Flags binary, reply, compressed;
};
inline constexpr Flags Flags::binary{1}, Flags::reply{2}, Flags::compressed{4};

TEST(OptionSet, SetOperationsAndTheirResults) {
  Flags flags = Flags::binary | Flags::reply;
  EXPECT_TRUE(flags.contains(Flags::reply));
  EXPECT_FALSE(flags.contains(Flags::reply | Flags::compressed));
  EXPECT_EQ(flags.subtracting(Flags::binary), Flags::reply);
  EXPECT_EQ((flags ^ Flags::reply), Flags::binary);
  EXPECT_EQ(flags.insert(Flags::reply), std::make_pair(false, Flags::reply));
  EXPECT_EQ(flags.insert(Flags::compressed), std::make_pair(true, Flags::compressed));
  EXPECT_EQ(flags.remove(Flags::binary), Flags::binary);
  EXPECT_EQ(flags.remove(Flags::binary), std::nullopt);
  EXPECT_EQ(flags.update(Flags::binary), std::nullopt);
  EXPECT_EQ(flags.update(Flags::binary), Flags::binary);
  EXPECT_TRUE(Flags().isEmpty());
}

std::expected<int, std::string> half(int value) {
  if (value % 2 != 0) return std::unexpected("odd");
  return value / 2;
}

std::expected<int, std::string> quarter(int value) {
  const int once = QV_TRY(half(value));
  return QV_TRY(half(once));
}

TEST(Error, TryPropagatesTheFirstFailure) {
  EXPECT_EQ(quarter(8), 2);
  EXPECT_EQ(quarter(6), std::unexpected(std::string("odd")));
  EXPECT_EQ(describe(ErrorInfo{"FileError", "file", 3, "POSIXError (posix) 2"}), "FileError (file) 3 \u2190 POSIXError (posix) 2");
  EXPECT_EQ(demangledTypeName(typeid(Flags).name()), "qv::(anonymous namespace)::Flags");
}

TEST(LeanDeque, KeepsOrderAcrossDrainsRefillsCopiesAndClears) {
  LeanDeque<std::string> queue;
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.begin(), queue.end());
  for (int round = 0; round < 3; ++round) {
    // Past one block of the underlying deque, then drained to nothing, then refilled.
    for (int index = 0; index < 100; ++index) queue.push_back(std::to_string(round * 100 + index));
    const LeanDeque<std::string> copy = queue;
    std::vector<std::string> seen(copy.begin(), copy.end());
    ASSERT_EQ(seen.size(), 100u);
    EXPECT_EQ(seen.front(), std::to_string(round * 100));
    EXPECT_EQ(queue.back(), std::to_string(round * 100 + 99));
    for (int index = 0; index < 100; ++index) {
      ASSERT_EQ(queue.front(), std::to_string(round * 100 + index));
      queue.pop_front();
    }
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.size(), 0u);
  }
  queue.emplace_back("kept");
  LeanDeque<std::string> moved = std::move(queue);
  EXPECT_EQ(moved.size(), 1u);
  moved.clear();
  EXPECT_TRUE(moved.empty());
}

}  // namespace
}  // namespace qv
