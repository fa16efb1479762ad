// Feeds arbitrary bytes to the holder channel's frame reader over a real socket, cut in two at a point
// taken from the input, and decodes every frame's payload as a holder message and as session metadata:
// nothing may crash, a frame never exceeds the limits, and a decoded message encodes again.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "TerminalService/holder/HolderChannel.h"
#include "TerminalService/holder/HolderMessages.h"

using namespace qv::terminal;

namespace {

void readAll(HolderChannel& reader) {
  for (;;) {
    auto frame = reader.nextFrame();
    if (!frame || !*frame) return;
    if ((*frame)->payload.size() > HolderChannel::payloadLimit || !(*frame)->descriptors.empty()) std::abort();
    auto message = decodeHolderMessage((*frame)->payload.span());
    if (message && !encodeHolderMessage(*message)) std::abort();
    (void)decodeHeldMetadata((*frame)->payload.span());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The whole input is also a payload on its own.
  if (auto message = decodeHolderMessage(std::span(data, size))) {
    auto encoded = encodeHolderMessage(*message);
    if (!encoded || decodeHolderMessage(encoded->span()) != message) std::abort();
  }
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
  HolderChannel reader{qv::platform::posix::UniqueFd(ends[0])};
  qv::platform::posix::UniqueFd writer(ends[1]);
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  for (auto piece : {std::span(data, cut), std::span(data + cut, size - cut)}) {
    if (piece.empty() || piece.size() > 200000) continue;
    if (::send(writer.get(), piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size())) return 0;
    if (!reader.fill()) return 0;
    readAll(reader);
  }
  return 0;
}
