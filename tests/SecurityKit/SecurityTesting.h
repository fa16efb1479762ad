// Shared helpers of the security tests: hexadecimal bytes, the fixed test keys and a settable clock.
#pragma once

#include <memory>
#include <string_view>

#include "SecurityKit/DeviceKeyPair.h"
#include "SecurityKit/WallClock.h"
#include "core/Bytes.h"
#include "core/Error.h"
#include "core/Time.h"

namespace qv::security::testing {

inline qv::Bytes hex(std::string_view text) {
  qv::Bytes out;
  for (std::size_t index = 0; index + 1 < text.size(); index += 2)
    out.data.push_back(static_cast<std::uint8_t>(qv::hexDigitValue(text[index]) * 16 + qv::hexDigitValue(text[index + 1])));
  return out;
}

inline std::string hexText(ByteView bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const auto byte : bytes) {
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0xF]);
  }
  return out;
}

// Scalars and keys computed with an independent implementation (Python's cryptography package).
// A is the private key of RFC 6979's P-256 example.
inline constexpr std::string_view scalarA = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
inline constexpr std::string_view scalarB = "40f50fbdda93ea65e9f55d62a4c3dfab853d921549605495fd2c8b536a433f49";
inline constexpr std::string_view scalarC = "0e304cb8942db375ef42cad9aead091ee5a4f07c81e26bfc67589e6a81c785c5";
inline constexpr std::string_view publicA =
    "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb67903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f51"
    "77a3c294d4462299";
inline constexpr std::string_view publicB =
    "04f41b7dbb0f9551639cb360bc501de4e59f7a1faa02f205f74b2a4adff38f3a7ae1426903c66033dbe5a4012becdf196d1b5e77ff535658d6"
    "876745a7992cea92";
inline constexpr std::string_view publicC =
    "04ea1836e5e4a9a78dacfed24448d9f63ee8053451ba3e262678df974d81eb80b4f3bdeea2bf612b660161b0f4c9535f6b0ca8534b6911639d"
    "84de78839a2d7be5";

// A software pair from two fixed scalars.
inline std::shared_ptr<const SoftwareKeyPair> fixedPair(std::string_view signing, std::string_view agreement) {
  auto pair = SoftwareKeyPair::fromRaw(hex(signing).span(), hex(agreement).span());
  QV_PRECONDITION(pair.has_value());
  return *pair;
}

// A wall clock the test moves by hand; copies share the time.
class TestClock {
 public:
  explicit TestClock(qv::Timestamp start = qv::timestampFromMicroseconds(1'700'000'000'000'000))
      : clock_(std::make_shared<qv::ManualClock>(start)) {}
  WallClock wall() const {
    return [clock = clock_] { return clock->now(); };
  }
  qv::Timestamp now() const { return clock_->now(); }
  void advance(qv::Duration span) const { clock_->advance(span); }
  void set(qv::Timestamp time) const { clock_->set(time); }

 private:
  std::shared_ptr<qv::ManualClock> clock_;
};

inline qv::Timestamp seconds(double value) { return *qv::fromSecondsSince1970(value); }

}  // namespace qv::security::testing
