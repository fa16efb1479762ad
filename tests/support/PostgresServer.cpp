// The tests' PostgreSQL server.
#include "support/PostgresServer.h"

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>

#include <fmt/format.h>

#include "support/ServerProcesses.h"

namespace qv::databases::testing {
namespace {

const std::filesystem::path binaries = "/usr/lib/postgresql/15/bin";

}  // namespace

std::string PostgresServer::run(const std::string& command) const {
  return runUnprivileged(command);
}

std::unique_ptr<PostgresServer> PostgresServer::start(std::string& whyNot, bool tls) {
  if (!std::filesystem::exists(binaries / "initdb")) {
    whyNot = "PostgreSQL 15 is not installed (scripts/setup installs it)";
    return nullptr;
  }
  std::unique_ptr<PostgresServer> server(new PostgresServer());
  const auto& folder = server->folder_.path();
  if (::getuid() == 0) {
    const auto* nobody = ::getpwnam("nobody");
    if (nobody == nullptr || ::chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
      whyNot = "no unprivileged user to run the server as";
      return nullptr;
    }
  }
  server->data_ = folder / "data";
  server->port_ = freeLoopbackPort();
  const auto initdb =
      server->run(fmt::format("{}/initdb -D {} -U postgres --auth=trust --encoding=UTF8 --no-locale",
                              binaries.string(), server->data_.string()));
  if (initdb.starts_with("!")) {
    whyNot = "initdb failed: " + initdb;
    return nullptr;
  }
  // A throw-away CA and a server certificate for localhost and 127.0.0.1 signed by it.
  const auto certificates = makeTestCertificates(folder);
  if (certificates.starts_with("!")) {
    whyNot = "the test certificates could not be made: " + certificates;
    return nullptr;
  }
  const auto hba = server->data_ / "pg_hba.conf";
  const auto configuration = server->data_ / "postgresql.conf";
  const std::string rules = std::string("local all all trust\n"
                                        "host all trust_user 127.0.0.1/32 trust\n") +
                            (tls ? "hostnossl all tls_user 127.0.0.1/32 reject\n"
                                   "hostssl all tls_user 127.0.0.1/32 scram-sha-256\n"
                                 : "") +
                            "host all md5_user 127.0.0.1/32 md5\n"
                            "host all clear_user 127.0.0.1/32 password\n"
                            "host all all 127.0.0.1/32 scram-sha-256\n";
  const std::string settings =
      fmt::format("\nlisten_addresses = '127.0.0.1'\nport = {}\nunix_socket_directories = '{}'\nfsync = off\n",
                  server->port_, folder.string()) +
      (tls ? fmt::format("ssl = on\nssl_cert_file = '{0}/server.crt'\nssl_key_file = '{0}/server.key'\n", folder.string())
           : std::string("ssl = off\n"));
  server->run(fmt::format("printf %s {} > {} && printf %s {} >> {}", shellQuoted(rules), hba.string(),
                          shellQuoted(settings), configuration.string()));
  const auto started = server->run(fmt::format("{}/pg_ctl -D {} -l {}/log -w -t 30 start", binaries.string(),
                                               server->data_.string(), folder.string()));
  if (started.starts_with("!")) {
    whyNot = "the server did not start: " + started;
    return nullptr;
  }
  server->running_ = true;
  const auto roles = server->psql(
      "CREATE ROLE scram_user LOGIN PASSWORD 'scram_user-pw';"
      "SET password_encryption = 'md5';"
      "CREATE ROLE md5_user LOGIN PASSWORD 'md5_user-pw';"
      "CREATE ROLE clear_user LOGIN PASSWORD 'clear_user-pw';"
      "CREATE ROLE trust_user LOGIN;"
      "SET password_encryption = 'scram-sha-256';"
      "CREATE ROLE tls_user LOGIN PASSWORD 'tls_user-pw';");
  if (!roles || !server->psql("CREATE DATABASE app OWNER scram_user")) {
    whyNot = "the roles could not be made: " + server->run("cat " + (folder / "log").string());
    return nullptr;
  }
  return server;
}

std::filesystem::path PostgresServer::authorityFile() const {
  return folder_.path() / "ca.crt";
}

std::optional<std::string> PostgresServer::psql(const std::string& sql, const std::string& database) const {
  const auto output =
      run(fmt::format("{}/psql -X -q -A -t -v ON_ERROR_STOP=1 -h {} -p {} -U postgres -d {} -c {}",
                      binaries.string(), folder_.path().string(), port_, database, shellQuoted(sql)));
  if (output.starts_with("!")) return std::nullopt;
  return output;
}

PostgresServer::~PostgresServer() {
  if (running_) run(fmt::format("{}/pg_ctl -D {} -m immediate -w stop", binaries.string(), data_.string()));
}

}  // namespace qv::databases::testing
