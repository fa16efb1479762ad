// One saved PostgreSQL or MySQL server connection. It never holds the password: that lives in the
// password store under the entry's id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DatabaseService/servers/ServerEndpoint.h"
#include "core/Bytes.h"
#include "core/Record.h"
#include "domain/Identifiers.h"
#include "domain/ResourceDatabase.h"

namespace qv::databases {

// Equality covers every field: an idle server session is reused only while its entry is still equal to
// the saved one, so any edit (a certificate text, allowsChanges) forces a new session.
struct DatabaseConnectionEntry {
  domain::DatabaseConnectionID id;
  std::string name;
  domain::DatabaseEngine engine = domain::DatabaseEngine::postgresql;
  std::string host;
  std::int64_t port = 0;
  std::string database;
  std::string user;
  domain::DatabaseEncryption encryption = domain::DatabaseEncryption::none;
  std::optional<std::string> rootCertificatePEM;
  bool allowsChanges = false;

  // "host:port/database", an IPv6 host in brackets.
  std::string address() const;
  // Whether a connection attempt has what it needs: a name and host that are not blank, a port in
  // 1...65535, a database and a user (neither trimmed).
  bool isComplete() const;
  // What devices are shown: no user and no certificate.
  domain::DatabaseConnectionSummary summary() const;
  ServerEndpoint endpoint() const;

  // The DER bytes of every CERTIFICATE block of a PEM text, in text order. Blocks of other kinds,
  // text around blocks and blocks whose body is not base64 are skipped.
  static std::vector<qv::Bytes> certificates(std::string_view pem);
  static bool containsCertificates(std::string_view pem);
  // The non-empty lines of a text cut at every line break: LF, CR, CR LF, VT, FF, NEL, U+2028, U+2029.
  static std::vector<std::string_view> lines(std::string_view text);

  friend bool operator==(const DatabaseConnectionEntry&, const DatabaseConnectionEntry&) = default;
};
QV_RECORD(DatabaseConnectionEntry, id, name, engine, host, port, database, user, encryption,
          rootCertificatePEM, allowsChanges)

}  // namespace qv::databases
