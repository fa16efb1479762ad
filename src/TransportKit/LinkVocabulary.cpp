// Error descriptions of the transport's vocabulary.
#include "TransportKit/LinkVocabulary.h"

namespace qv::transport {

qv::ErrorInfo errorInfo(const TransportError& error) {
  return qv::ErrorInfo{"TransportError", "transport", static_cast<std::int64_t>(error.index()), std::nullopt};
}

}  // namespace qv::transport
