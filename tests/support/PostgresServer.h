// A PostgreSQL 15 server of the tests' own: initdb in a temporary folder, run as an unprivileged user on
// a free loopback port, with one role per sign-in method. No system instance is touched.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/TemporaryFolder.h"

namespace qv::databases::testing {

class PostgresServer {
 public:
  // None, with the reason in `whyNot`, when the server binaries are missing or it would not start.
  // Without `tls` the server answers TLS requests with "N", as a server built without TLS does.
  static std::unique_ptr<PostgresServer> start(std::string& whyNot, bool tls = true);
  ~PostgresServer();

  int port() const { return port_; }
  // Runs SQL as the superuser through psql; the output, or none when psql failed.
  std::optional<std::string> psql(const std::string& sql, const std::string& database = "postgres") const;

  // Roles: "scram_user" (SCRAM-SHA-256), "md5_user" (MD5), "clear_user" (clear-text password),
  // "trust_user" (no password) and "tls_user" (SCRAM over TLS only), each with the password "<role>-pw";
  // database "app" owned by scram_user. TLS is on, with a certificate for localhost and 127.0.0.1 signed
  // by the CA in authorityFile() (PEM).
  std::filesystem::path authorityFile() const;
  static std::string passwordOf(const std::string& role) { return role + "-pw"; }

 private:
  PostgresServer() = default;
  std::string run(const std::string& command) const;

  qv::test::TemporaryFolder folder_;
  std::filesystem::path data_;
  int port_ = 0;
  bool running_ = false;
};

}  // namespace qv::databases::testing
