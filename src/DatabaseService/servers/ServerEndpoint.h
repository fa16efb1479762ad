// Where and how a server session connects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "domain/ResourceDatabase.h"

namespace qv::databases {

// Any encryption other than none means the session runs TLS; the root certificates (DER) are trust
// anchors added to the system's when the server's certificate is verified.
struct ServerEndpoint {
  std::string host;
  std::int64_t port = 0;
  domain::DatabaseEncryption encryption = domain::DatabaseEncryption::none;
  std::vector<qv::Bytes> rootCertificates;
  friend bool operator==(const ServerEndpoint&, const ServerEndpoint&) = default;
};

}  // namespace qv::databases
