// UUID text forms and random generation.
#include "core/Uuid.h"

#include <cstdlib>

#include "core/Bytes.h"
#include "platform/posix/SystemCalls.h"

namespace qv {

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Uuid uuid;
  std::size_t byte = 0;
  for (std::size_t index = 0; index < 36;) {
    if (index == 8 || index == 13 || index == 18 || index == 23) {
      if (text[index] != '-') return std::nullopt;
      ++index;
      continue;
    }
    const int high = hexDigitValue(text[index]);
    const int low = hexDigitValue(text[index + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    uuid.bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
    index += 2;
  }
  return uuid;
}

std::string Uuid::text() const {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (std::size_t index = 0; index < 16; ++index) {
    if (index == 4 || index == 6 || index == 8 || index == 10) out.push_back('-');
    out.push_back(digits[bytes[index] >> 4]);
    out.push_back(digits[bytes[index] & 15]);
  }
  return out;
}

void randomBytes(std::span<std::uint8_t> out) {
  // Without randomness no identifier or key can be trusted: stop rather than go on.
  if (!platform::posix::getRandom(out)) std::abort();
}

Uuid Uuid::random() {
  Uuid uuid;
  randomBytes(uuid.bytes);
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);  // version 4
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return uuid;
}

}  // namespace qv
