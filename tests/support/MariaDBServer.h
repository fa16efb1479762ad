// A MariaDB server of the tests' own: mariadb-install-db and mariadbd without any option file, in a
// temporary folder, run as an unprivileged user on a free loopback port, latin1 by default, with TLS.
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

  // Users "native_user" (native password, every right) and "reader" (SELECT on "app" only), each with
  // the password "<user>-pw"; the database "app". The certificate names localhost and 127.0.0.1 and is signed by
  // the CA in authorityFile() (PEM).
  std::filesystem::path authorityFile() const;
  static std::string passwordOf(const std::string& user) { return user + "-pw"; }

 private:
  MariaDBServer() = default;
  std::string run(const std::string& command) const;

  qv::test::TemporaryFolder folder_;
  int port_ = 0;
  int pid_ = 0;
};

}  // namespace qv::databases::testing
