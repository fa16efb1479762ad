// The hardware model from the firmware tables or the device tree.
#include "AgentCore/MacHardware.h"

#include <algorithm>

#include "core/Text.h"
#include "platform/posix/SystemCalls.h"

namespace qv::agent::MacHardware {

std::optional<std::string> modelFromBytes(std::span<const std::uint8_t> bytes) {
  auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  std::string text(bytes.begin(), end);
  if (text.empty()) return std::nullopt;
  return qv::text::sanitizeUtf8(text);
}

namespace {

std::optional<std::string> readModelFile(const std::filesystem::path& file) {
  auto contents = platform::posix::readWholeFile(file);
  if (!contents) return std::nullopt;
  // The firmware tables end their values with a line feed.
  while (!contents->empty() && (contents->back() == '\n' || contents->back() == ' ')) contents->pop_back();
  return modelFromBytes(std::span(reinterpret_cast<const std::uint8_t*>(contents->data()), contents->size()));
}

}  // namespace

std::optional<std::string> read(const std::filesystem::path& root) {
  for (const char* file : {"sys/class/dmi/id/product_name", "sys/firmware/devicetree/base/model", "proc/device-tree/model"}) {
    if (auto model = readModelFile(root / file)) return model;
  }
  return std::nullopt;
}

const std::optional<std::string>& model() {
  static const std::optional<std::string> kept = read("/");
  return kept;
}

}  // namespace qv::agent::MacHardware
