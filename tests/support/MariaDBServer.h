// A MariaDB server of the tests' own: mariadb-install-db and mariadbd without any option file, in a
// temporary folder, run as an unprivileged user on a free loopback port, latin1 by default, with TLS,
// and with the ed25519 sign-in plugin when scripts/setup could take it out of Debian's server package.
// No system instance is touched.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/TemporaryFolder.h"

namespace qv::databases::testing {

class MariaDBServer {
 public:
  // None, with the reason in `whyNot`, when the server binaries are missing or it would not start.
  static std::unique_ptr<MariaDBServer> start(std::string& whyNot);
  ~MariaDBServer();

  int port() const { return port_; }
  // The server's process (one for every connection).
  int pid() const { return pid_; }
  // Runs SQL as root over the server's socket; the output, or none when the client failed.
  std::optional<std::string> sql(const std::string& statements) const;
  // Runs SQL as `user` over TCP with the mariadb client; the output, or none when it failed.
  std::optional<std::string> sqlAs(const std::string& user, const std::string& password,
                                   const std::string& statements) const;

  // Users "native_user" (native password, every right) and "reader" (SELECT on "app" only), each with
  // the password "<user>-pw"; the database "app". The certificate names localhost and 127.0.0.1 and is signed by
  // the CA in authorityFile() (PEM).
  std::filesystem::path authorityFile() const;
  static std::string passwordOf(const std::string& user) { return user + "-pw"; }
  // "ed_user" (ed25519, SELECT on "app"), when the plugin was there; else why it is missing.
  std::optional<std::string> whyNoEd25519User() const { return whyNoEd25519_; }

 private:
  MariaDBServer() = default;
  std::string run(const std::string& command) const;

  qv::test::TemporaryFolder folder_;
  int port_ = 0;
  int pid_ = 0;
  std::optional<std::string> whyNoEd25519_;
};

}  // namespace qv::databases::testing
