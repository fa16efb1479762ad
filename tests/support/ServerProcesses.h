// What the tests' database servers share: a free loopback port, shell quoting, commands run as an
// unprivileged user when the tests run as root, and a throw-away CA with a server certificate.
#pragma once

#include <filesystem>
#include <string>

namespace qv::databases::testing {

int freeLoopbackPort();
// A socket listening on 127.0.0.1 at a free port, which it stores in `port`.
int listenOnLoopback(int& port);
std::string shellQuoted(const std::string& text);
// The command's output with its errors; starting with "!" when it failed. Runs as nobody under root.
std::string runUnprivileged(const std::string& command);
// Writes ca.crt and ca.key, and server.crt and server.key for localhost and 127.0.0.1 signed by that CA,
// into the folder; the output as runUnprivileged gives it.
std::string makeTestCertificates(const std::filesystem::path& folder);

}  // namespace qv::databases::testing
