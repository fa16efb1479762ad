// The computer's hardware model name, read once: it goes into the Welcome's agent descriptor and the
// discovery record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace qv::agent {

namespace MacHardware {

// Read on first use and kept for the life of the process; none when the system names no model.
const std::optional<std::string>& model();

// Reads the model below `root` ("/" except in tests): the firmware's product name, else the device
// tree's model.
std::optional<std::string> read(const std::filesystem::path& root);

// A raw model value: the bytes before the first zero byte, as UTF-8 with ill-formed sequences
// replaced; none when that is empty.
std::optional<std::string> modelFromBytes(std::span<const std::uint8_t> bytes);

}  // namespace MacHardware

}  // namespace qv::agent
