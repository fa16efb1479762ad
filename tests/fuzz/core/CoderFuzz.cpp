// Decodes arbitrary text as a record with every kind of member; whatever decodes must encode again
// and decode to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/Coder.h"

namespace fuzz {

QV_ENUM(Kind, file, directory)

namespace change {
struct moved {
  static constexpr std::string_view caseName = "moved";
  std::string _0;
  friend bool operator==(const moved&, const moved&) = default;
};
QV_RECORD(moved, _0)
struct removed {
  static constexpr std::string_view caseName = "removed";
  friend bool operator==(const removed&, const removed&) = default;
};
}  // namespace change

struct Sample {
  qv::Id<struct SampleTag, qv::Uuid> id;
  std::optional<std::string> name;
  std::vector<std::vector<std::string>> paths;
  std::map<std::string, std::string> labels;
  std::int32_t count = 0;
  std::uint64_t size = 0;
  double ratio = 0;
  bool flag = false;
  qv::Timestamp at;
  qv::Bytes data;
  Kind kind{};
  qv::EnumSet<Kind> kinds;
  std::optional<std::variant<change::moved, change::removed>> change;
  friend bool operator==(const Sample&, const Sample&) = default;
};
QV_RECORD(Sample, id, name, paths, labels, count, size, ratio, flag, at, data, kind, kinds, change)

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = qv::decodeText<fuzz::Sample>(text);
  if (!decoded) return 0;
  const auto encoded = qv::encodeText(*decoded);
  if (!encoded) std::abort();
  const auto again = qv::decodeText<fuzz::Sample>(*encoded);
  if (!again || !(*again == *decoded)) std::abort();
  return 0;
}
