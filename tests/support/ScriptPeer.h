// Test peers written in Python: started with a pipe to their input, their one-line greeting read, ended
// with SIGTERM; and quiet shell commands (openssl) for their certificates.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qv::test {

// The source folder: QV_SOURCE_DIR, which ctest sets. Throws when it is not set.
std::filesystem::path testSourceFolder();

// Runs a shell command with its output discarded; throws std::runtime_error when it fails.
void runQuietly(const std::string& command);

class ScriptPeer {
 public:
  // Starts `python3 <script> <arguments...>` and reads the first line it prints. Throws when it cannot start.
  ScriptPeer(const std::filesystem::path& script, const std::vector<std::string>& arguments);
  ~ScriptPeer();
  ScriptPeer(const ScriptPeer&) = delete;
  ScriptPeer& operator=(const ScriptPeer&) = delete;

  const std::string& greeting() const { return greeting_; }
  // The write end of the script's standard input, open for the peer's life.
  int input() const { return input_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::string greeting_;
};

}  // namespace qv::test
