// The tests' MariaDB server.
#include "support/MariaDBServer.h"

#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "support/ServerProcesses.h"

namespace qv::databases::testing {

std::string MariaDBServer::run(const std::string& command) const {
  return runUnprivileged(command);
}

std::optional<std::string> MariaDBServer::sql(const std::string& statements) const {
  const auto output = run(fmt::format("mariadb --no-defaults -S {}/socket -u root -N -B -e {}",
                                      folder_.path().string(), shellQuoted(statements)));
  if (output.starts_with("!")) return std::nullopt;
  return output;
}

std::optional<std::string> MariaDBServer::sqlAs(const std::string& user, const std::string& password,
                                                const std::string& statements) const {
  const auto output = run(fmt::format("MYSQL_PWD={} mariadb --no-defaults -h 127.0.0.1 -P {} -u {} -N -B -e {}",
                                      shellQuoted(password), port_, shellQuoted(user), shellQuoted(statements)));
  if (output.starts_with("!")) return std::nullopt;
  return output;
}

namespace {

// Where scripts/setup put the plugin: $QV_MARIADB_PLUGINS, else $XDG_CACHE_HOME (else ~/.cache) plus
// "quorvantel-agent/mariadb-plugins".
std::optional<std::filesystem::path> ed25519Plugin() {
  std::filesystem::path folder;
  if (const char* given = std::getenv("QV_MARIADB_PLUGINS"); given && *given) {
    folder = given;
  } else if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache) {
    folder = std::filesystem::path(cache) / "quorvantel-agent/mariadb-plugins";
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    folder = std::filesystem::path(home) / ".cache/quorvantel-agent/mariadb-plugins";
  } else {
    return std::nullopt;
  }
  std::error_code error;
  auto plugin = folder / "auth_ed25519.so";
  if (!std::filesystem::is_regular_file(plugin, error)) return std::nullopt;
  return plugin;
}

}  // namespace

std::unique_ptr<MariaDBServer> MariaDBServer::start(std::string& whyNot) {
  if (!std::filesystem::exists("/usr/sbin/mariadbd") || !std::filesystem::exists("/usr/bin/mariadb-install-db")) {
    whyNot = "MariaDB is not installed (scripts/setup installs it)";
    return nullptr;
  }
  std::unique_ptr<MariaDBServer> server(new MariaDBServer());
  const auto folder = server->folder_.path().string();
  if (::getuid() == 0) {
    const auto* nobody = ::getpwnam("nobody");
    if (nobody == nullptr || ::chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
      whyNot = "no unprivileged user to run the server as";
      return nullptr;
    }
  }
  server->port_ = freeLoopbackPort();
  const auto installed = server->run(fmt::format(
      "mkdir -p {0}/tmp && mariadb-install-db --no-defaults --datadir={0}/data --tmpdir={0}/tmp "
      "--auth-root-authentication-method=normal --skip-test-db > {0}/install.log",
      folder));
  if (installed.starts_with("!")) {
    whyNot = "mariadb-install-db failed: " + installed;
    return nullptr;
  }
  const auto certificates = makeTestCertificates(folder);
  if (certificates.starts_with("!")) {
    whyNot = "the test certificates could not be made: " + certificates;
    return nullptr;
  }
  // The plugin is copied into the server's own folder, which its unprivileged user can read.
  std::string plugins;
  if (const auto plugin = ed25519Plugin()) {
    std::error_code error;
    std::filesystem::create_directories(server->folder_.path() / "plugins", error);
    std::filesystem::copy_file(*plugin, server->folder_.path() / "plugins/auth_ed25519.so", error);
    if (!error) plugins = fmt::format("--plugin-dir={}/plugins --plugin-load-add=auth_ed25519.so ", folder);
  }
  if (plugins.empty())
    server->whyNoEd25519_ = "the ed25519 plugin is not in the cache (scripts/setup takes it out of mariadb-server)";
  const auto pid = server->run(fmt::format(
      "mariadbd --no-defaults --datadir={0}/data --tmpdir={0}/tmp --socket={0}/socket --pid-file={0}/pid --port={1} "
      "--bind-address=127.0.0.1 --character-set-server=latin1 --collation-server=latin1_swedish_ci "
      "--ssl-cert={0}/server.crt --ssl-key={0}/server.key --ssl-ca={0}/ca.crt --innodb-buffer-pool-size=16M "
      "{2}--skip-log-bin --log-error={0}/error.log > /dev/null 2>&1 & echo $!",
      folder, server->port_, plugins));
  server->pid_ = std::atoi(pid.c_str());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!server->sql("SELECT 1")) {
    if (std::chrono::steady_clock::now() > until) {
      whyNot = "the server did not start: " + server->run(fmt::format("cat {}/error.log", folder));
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const auto users = server->sql(
      "CREATE DATABASE app;"
      "CREATE USER native_user@'%' IDENTIFIED BY 'native_user-pw';"
      "GRANT ALL ON *.* TO native_user@'%';"
      "CREATE USER reader@'%' IDENTIFIED BY 'reader-pw';"
      "GRANT SELECT ON app.* TO reader@'%';");
  if (!users) {
    whyNot = "the users could not be made";
    return nullptr;
  }
  if (!server->whyNoEd25519_ &&
      !server->sql("CREATE USER ed_user@'%' IDENTIFIED VIA ed25519 USING PASSWORD('ed_user-pw');"
                   "GRANT SELECT ON app.* TO ed_user@'%';"))
    server->whyNoEd25519_ = "the server did not take the ed25519 user: " +
                            server->run(fmt::format("tail -n 5 {}/error.log", folder));
  return server;
}

std::filesystem::path MariaDBServer::authorityFile() const {
  return folder_.path() / "ca.crt";
}

MariaDBServer::~MariaDBServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
}

}  // namespace qv::databases::testing
