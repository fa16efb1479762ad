// Real PNG pictures made in memory for the image tests: an RGB gradient whose pixels are stored
// uncompressed, so the fixture needs no image library and nothing binary is kept in the repository.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/Bytes.h"

namespace qv::agent::testing {

// Big-endian, as PNG writes its numbers.
inline void appendNumber(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFFU;
  for (const auto byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
  }
  return ~crc;
}

inline void appendChunk(std::vector<std::uint8_t>& png, std::string_view type, const std::vector<std::uint8_t>& data) {
  appendNumber(png, static_cast<std::uint32_t>(data.size()));
  std::vector<std::uint8_t> typed(type.begin(), type.end());
  typed.insert(typed.end(), data.begin(), data.end());
  png.insert(png.end(), typed.begin(), typed.end());
  appendNumber(png, crc32(typed));
}

// A width by height gradient as a PNG.
inline Bytes picture(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> raw;
  for (std::uint32_t row = 0; row < height; ++row) {
    raw.push_back(0);
    for (std::uint32_t column = 0; column < width; ++column) {
      raw.push_back(static_cast<std::uint8_t>(column * 255 / width));
      raw.push_back(static_cast<std::uint8_t>(row * 255 / height));
      raw.push_back(128);
    }
  }
  std::vector<std::uint8_t> stream{0x78, 0x01};
  for (std::size_t offset = 0; offset < raw.size(); offset += 65535) {
    const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(65535, raw.size() - offset));
    stream.push_back(offset + length == raw.size() ? 1 : 0);
    for (const std::uint16_t value : {length, static_cast<std::uint16_t>(~length)}) {
      stream.push_back(static_cast<std::uint8_t>(value & 0xFF));
      stream.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    stream.insert(stream.end(), raw.begin() + static_cast<std::ptrdiff_t>(offset),
                  raw.begin() + static_cast<std::ptrdiff_t>(offset + length));
  }
  std::uint32_t low = 1;
  std::uint32_t high = 0;
  for (const auto byte : raw) {
    low = (low + byte) % 65521;
    high = (high + low) % 65521;
  }
  appendNumber(stream, (high << 16) | low);

  std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  appendNumber(header, width);
  appendNumber(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});
  appendChunk(png, "IHDR", header);
  appendChunk(png, "IDAT", stream);
  appendChunk(png, "IEND", {});
  return Bytes(std::move(png));
}

}  // namespace qv::agent::testing
