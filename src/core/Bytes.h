// Byte strings: plain bytes, secrets that wipe themselves, base64 and big-endian helpers.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// A byte string. A type of its own so that the coder writes it as base64, not as a list of numbers.
struct Bytes {
  std::vector<std::uint8_t> data;

  Bytes() = default;
  explicit Bytes(std::vector<std::uint8_t> bytes) : data(std::move(bytes)) {}
  explicit Bytes(std::span<const std::uint8_t> bytes) : data(bytes.begin(), bytes.end()) {}
  Bytes(std::initializer_list<std::uint8_t> bytes) : data(bytes) {}
  static Bytes fromText(std::string_view text) {
    return Bytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }

  std::size_t size() const { return data.size(); }
  bool empty() const { return data.empty(); }
  const std::uint8_t* begin() const { return data.data(); }
  const std::uint8_t* end() const { return data.data() + data.size(); }
  std::uint8_t operator[](std::size_t index) const { return data[index]; }
  std::span<const std::uint8_t> span() const { return data; }
  operator std::span<const std::uint8_t>() const { return data; }
  std::string_view asText() const { return {reinterpret_cast<const char*>(data.data()), data.size()}; }

  friend bool operator==(const Bytes&, const Bytes&) = default;
};

// A secret (password, token, terminal secret). Move-only; zeroes its storage when it is destroyed or
// moved from. It deliberately has no formatter, no stream operator and no JSON form.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::span<const std::uint8_t> bytes);
  static SecretBytes fromText(std::string_view text);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes();

  std::span<const std::uint8_t> reveal() const { return {data_.data(), data_.size()}; }
  std::size_t size() const { return data_.size(); }
  bool empty() const { return data_.empty(); }
  void wipe();

  // Constant-time comparison: two secrets are equal when their bytes are.
  friend bool operator==(const SecretBytes& a, const SecretBytes& b);

 private:
  std::vector<std::uint8_t> data_;
};

// Standard base64 with padding.
std::string base64Encode(std::span<const std::uint8_t> bytes);
// Strict: refuses whitespace, a character outside the alphabet, a missing pad and non-zero bits
// after the last encoded byte.
std::optional<Bytes> base64Decode(std::string_view text);

// The value of one hexadecimal digit of either case, or -1 for any other character.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <std::unsigned_integral U>
void putBigEndian(std::vector<std::uint8_t>& out, U value) {
  for (int shift = static_cast<int>(sizeof(U) * 8) - 8; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

template <std::unsigned_integral U>
void putBigEndian(Bytes& out, U value) {
  putBigEndian(out.data, value);
}

// Reads an unsigned integer at `offset`; the caller has checked that the bytes are there.
template <std::unsigned_integral U>
U getBigEndian(std::span<const std::uint8_t> bytes, std::size_t offset) {
  U value = 0;
  for (std::size_t index = 0; index < sizeof(U); ++index) value = static_cast<U>((value << 8) | bytes[offset + index]);
  return value;
}

}  // namespace qv
