// Reads arbitrary text as every git request a device may send; whatever reads must write and read back equal,
// and must name the repository it reads as.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "contracts/GitExchanges.h"
#include "core/Coder.h"

namespace {

template <class Request>
void roundTrip(const qv::Json& json) {
  const auto request = qv::decode<Request>(json);
  if (!request) return;
  const auto written = qv::encodeText(*request);
  // Only a text the wire cannot carry (invalid UTF-8) may fail to write.
  if (!written) return;
  const auto again = qv::decodeText<Request>(*written);
  if (!again || !(*again == *request)) std::abort();
  if constexpr (qv::contracts::RepositoryAddressing<Request>) {
    if (!(qv::contracts::ref(*again) == qv::contracts::ref(*request))) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One reading of the text serves every request type.
  const auto json = qv::parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!json) return 0;
#define QV_GIT_FUZZ_REQUEST(operation, type, Request, Answer, streams) \
  roundTrip<qv::contracts::Request>(*json);
  QV_GIT_EXCHANGES(QV_GIT_FUZZ_REQUEST)
#undef QV_GIT_FUZZ_REQUEST
  return 0;
}
