// Shared pieces of the git tests: a private git setup, shell steps that build repositories, and a
// runner driven to completion on the test's own io_context.
#pragma once

#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Concurrency/BlockingIOExecutor.h"
#include "git/GitRunner.h"
#include "support/Harness.h"
#include "support/TemporaryFolder.h"

namespace qv::git::testing {

// Single quotes for the shell.
inline std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline void writeFile(const std::filesystem::path& path, std::string_view contents) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every test gets a home of its own: git reads no configuration of the developer's, and commits
// carry fixed names and dates.
class GitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::make_unique<test::TemporaryFolder>();
    ::setenv("HOME", home_->path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_->path() / ".config").c_str(), 1);
    ::setenv("GIT_CONFIG_GLOBAL", (home_->path() / ".gitconfig").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_AUTHOR_NAME", "Ada Author", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "ada@example.org", 1);
    ::setenv("GIT_COMMITTER_NAME", "Cy Committer", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "cy@example.org", 1);
    ::setenv("GIT_AUTHOR_DATE", "2024-03-01T10:00:00+02:00", 1);
    ::setenv("GIT_COMMITTER_DATE", "2024-03-01T10:00:00+02:00", 1);
    ::unsetenv("GIT_DIR");
    ::unsetenv("GIT_WORK_TREE");
    writeFile(home_->path() / ".gitconfig",
              "[init]\n\tdefaultBranch = main\n[advice]\n\tdetachedHead = false\n[protocol \"file\"]\n\tallow = always\n");
    executor_ = concurrency::BlockingIOExecutor::make(context_.get_executor(), "quorvantel.blocking-io", 4);
    runner_ = GitRunner::make(executor_);
  }

  const std::filesystem::path& home() const { return home_->path(); }

  // A fresh folder under the test's home.
  std::filesystem::path folder(const std::string& name) {
    auto path = home() / name;
    std::filesystem::create_directories(path);
    return path;
  }

  // Runs a shell script in `where`; fails the test when it exits non-zero.
  void sh(const std::filesystem::path& where, const std::string& script) {
    const std::string command = "cd " + quoted(where.string()) + " && { " + script + "\n} >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_EQ(status, 0) << script;
  }

  // Its standard output, trimmed of the final line feed.
  std::string shOutput(const std::filesystem::path& where, const std::string& script) {
    const std::string command = "cd " + quoted(where.string()) + " && { " + script + "\n} 2>/dev/null";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      std::size_t got = 0;
      while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
      ::pclose(pipe);
    }
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
  }

  // A repository with one commit of a.txt.
  std::filesystem::path repository(const std::string& name = "repo") {
    auto path = folder(name);
    sh(path, "git init -q && printf 'one\\n' > a.txt && git add a.txt && git commit -qm first");
    return path;
  }

  template <class T>
  T await(concurrency::Async<T> operation) {
    return concurrency::testing::runToEnd(context_, std::move(operation));
  }

  asio::io_context context_;
  std::unique_ptr<test::TemporaryFolder> home_;
  std::shared_ptr<concurrency::BlockingIOExecutor> executor_;
  std::shared_ptr<GitRunner> runner_;
};

}  // namespace qv::git::testing
