// Locating and probing git, the fixed command line and environment, and runs on the executor.
#include "git/GitRunner.h"

#include <filesystem>
#include <system_error>

#include "ChildProcess/ChildProcessPlan.h"
#include "git/detail/RepositoryGate.h"
#include "platform/posix/SystemCalls.h"

namespace qv::git {

using concurrency::Async;
using concurrency::CancelToken;

namespace {

bool isExecutableFile(const std::string& path) {
  const auto status = platform::posix::stat(path);
  if (!status || !S_ISREG(status->st_mode)) return false;
  return platform::posix::access(path, X_OK).has_value();
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Single quotes around the text, each quote inside written as '\''.
std::string shellQuoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

const std::vector<std::string>& GitRunner::candidatePaths() {
  static const std::vector<std::string> paths = {"/opt/homebrew/bin/git", "/usr/local/bin/git", "/usr/bin/git"};
  return paths;
}

std::shared_ptr<GitRunner> GitRunner::make(std::shared_ptr<concurrency::BlockingIOExecutor> executor,
                                           std::optional<std::string> explicitPath,
                                           std::optional<std::map<std::string, std::string>> environmentOverride,
                                           childprocess::GroupLeader::GroupSignal signal) {
  return std::make_shared<GitRunner>(Passkey{}, std::move(executor), std::move(explicitPath),
                                     std::move(environmentOverride), std::move(signal));
}

GitRunner::GitRunner(Passkey, std::shared_ptr<concurrency::BlockingIOExecutor> executor,
                     std::optional<std::string> explicitPath,
                     std::optional<std::map<std::string, std::string>> environmentOverride,
                     childprocess::GroupLeader::GroupSignal signal)
    : executor_(std::move(executor)),
      explicitPath_(std::move(explicitPath)),
      environmentOverride_(std::move(environmentOverride)),
      signal_(std::move(signal)) {
  if (executor_) {
    exchangeExecutor_ = concurrency::BlockingIOExecutor::make(executor_->generalExecutor(),
                                                              std::string(exchangeExecutorLabel), exchangeSlots);
    exchangeGate_ = detail::RepositoryGate::make(executor_->generalExecutor());
  }
}

std::optional<std::string> GitRunner::locateExecutable() const {
  if (explicitPath_) {
    if (isExecutableFile(*explicitPath_)) return *explicitPath_;
    return std::nullopt;
  }
  for (const auto& candidate : candidatePaths())
    if (isExecutableFile(candidate)) return candidate;
  return std::nullopt;
}

std::optional<GitVersion> GitRunner::resolvedVersion() const {
  std::lock_guard guard(mutex_);
  if (!resolved_) return std::nullopt;
  return resolved_->version;
}

bool GitRunner::isRedirectingVariable(std::string_view name) {
  static constexpr std::string_view exact[] = {
      "GIT_DIR",          "GIT_WORK_TREE",         "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
      "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_COMMON_DIR", "GIT_NAMESPACE", "GIT_CONFIG_PARAMETERS",
      "GIT_CONFIG_COUNT", "GIT_EXEC_PATH",
  };
  for (auto candidate : exact)
    if (name == candidate) return true;
  if (startsWith(name, "GIT_CONFIG_KEY_") || startsWith(name, "GIT_CONFIG_VALUE_")) return true;
  if (startsWith(name, "GIT_TRACE")) return true;
  return startsWith(name, "GIT_") && endsWith(name, "_PATHSPECS");
}

std::map<std::string, std::string> GitRunner::environment(const GitCommand* command) const {
  std::map<std::string, std::string> environment =
      environmentOverride_ ? *environmentOverride_
                           : childprocess::InheritedEnvironment::filtered(childprocess::InheritedEnvironment::current());
  std::erase_if(environment, [](const auto& entry) { return isRedirectingVariable(entry.first); });
  const std::string locale = command && command->foldsUnicodeCase ? "C.UTF-8" : "C";
  environment["LC_ALL"] = locale;
  environment["LANG"] = locale;
  environment["GIT_TERMINAL_PROMPT"] = "0";
  environment["GIT_ASKPASS"] = "/usr/bin/false";
  environment["SSH_ASKPASS"] = "/usr/bin/false";
  environment["SSH_ASKPASS_REQUIRE"] = "never";
  environment["GIT_PAGER"] = "cat";
  environment["PAGER"] = "cat";
  environment["GIT_EDITOR"] = "true";
  // Every run reads git's output whole: without this, git writes each commit of a log or each
  // object of a listing as a system call of its own when its output is a pipe, and the reading
  // thread wakes for every one of them.
  environment["GIT_FLUSH"] = "0";
  if (command && command->exchangesWithRemote) {
    environment["GIT_ALLOW_PROTOCOL"] = std::string(allowedProtocols);
  } else {
    environment.erase("GIT_ALLOW_PROTOCOL");
  }
  if (!environment.contains("GIT_SSH_COMMAND")) {
    auto ssh = environment.find("GIT_SSH");
    environment["GIT_SSH_COMMAND"] =
        ssh != environment.end() ? shellQuoted(ssh->second) : "ssh -o BatchMode=yes -o ConnectTimeout=15";
  }
  return environment;
}

std::vector<std::string> GitRunner::argumentVector(const std::string& executable, const GitCommand& command) {
  std::vector<std::string> vector;
  vector.reserve(command.arguments.size() + 26);
  vector.push_back(executable);
  if (!command.allowsOptionalLocks) vector.emplace_back("--no-optional-locks");
  // A folder in a work tree that holds HEAD, config, objects and refs must not be taken for a
  // repository of its own, with a configuration that could name commands to run.
  for (const char* setting : {"core.quotePath=false", "color.ui=false", "color.status=false", "color.diff=false",
                              "diff.external=", "diff.suppressBlankEmpty=false", "core.pager=cat",
                              "advice.detachedHead=false", "core.fsmonitor=false", "safe.bareRepository=explicit"}) {
    vector.emplace_back("-c");
    vector.emplace_back(setting);
  }
  vector.emplace_back("--no-pager");
  vector.emplace_back("-C");
  vector.push_back(command.workingDirectory);
  vector.insert(vector.end(), command.arguments.begin(), command.arguments.end());
  return vector;
}

Async<std::expected<GitRunner::Resolved, GitRunnerFailure>> GitRunner::resolve(CancelToken token) {
  return resolving(shared_from_this(), std::move(token));
}

Async<std::expected<GitRunner::Resolved, GitRunnerFailure>> GitRunner::resolving(std::shared_ptr<GitRunner> self,
                                                                                CancelToken token) {
  {
    std::lock_guard guard(self->mutex_);
    if (self->resolved_) co_return *self->resolved_;
  }
  auto path = self->locateExecutable();
  if (!path) co_return std::unexpected(GitRunnerFailureCase::toolUnavailable{});
  std::error_code ignored;
  auto temporary = std::filesystem::temp_directory_path(ignored);
  GitCommand probe{{"--version"}, temporary.empty() ? std::string("/") : temporary.string(), std::nullopt,
                   standardOutputLimit, std::chrono::seconds(10), false, false};
  LineCallback noLines;
  QV_CO_TRY(auto output, co_await execute(self, std::move(probe), *path, std::move(noLines), token));
  if (output.exitCode != 0) co_return std::unexpected(GitRunnerFailureCase::toolUnavailable{});
  auto version = GitVersion::parse(output.text());
  if (!version) co_return std::unexpected(GitRunnerFailureCase::toolUnavailable{});
  if (*version < GitVersion::minimum)
    co_return std::unexpected(GitRunnerFailureCase::unsupportedVersion{*version, GitVersion::minimum});
  Resolved resolved{*path, *version};
  std::lock_guard guard(self->mutex_);
  self->resolved_ = resolved;
  co_return resolved;
}

Async<std::expected<GitOutput, GitRunnerFailure>> GitRunner::run(GitCommand command, CancelToken token) {
  return runResolved(shared_from_this(), std::move(command), {}, std::move(token));
}

Async<std::expected<GitOutput, GitRunnerFailure>> GitRunner::runReportingLines(GitCommand command,
                                                                              LineCallback onLine,
                                                                              CancelToken token) {
  return runResolved(shared_from_this(), std::move(command), std::move(onLine), std::move(token));
}

Async<std::expected<GitOutput, GitRunnerFailure>> GitRunner::runResolved(std::shared_ptr<GitRunner> self,
                                                                         GitCommand command, LineCallback onLine,
                                                                         CancelToken token) {
  QV_CO_TRY(auto resolved, co_await resolving(self, token));
  co_return co_await execute(self, std::move(command), resolved.path, std::move(onLine), std::move(token));
}

Async<std::expected<GitOutput, GitRunnerFailure>> GitRunner::execute(std::shared_ptr<GitRunner> self,
                                                                     GitCommand command, std::string executable,
                                                                     LineCallback onLine, CancelToken token) {
  auto arguments = argumentVector(executable, command);
  auto environment = self->environment(&command);
  auto handle = std::make_shared<ProcessGroupHandle>(self->signal_);
  // Runs on the cancelling thread; the handle only takes its lock and signals.
  std::stop_callback onCancel(token, [handle] { handle->requestTermination(TerminationReason::cancelled); });
  const bool isExchange = command.exchangesWithRemote && self->exchangeExecutor_;
  const std::string repository = command.workingDirectory;
  const auto& slots = isExchange ? self->exchangeExecutor_ : self->executor_;
  auto job = [executable = std::move(executable), arguments = std::move(arguments),
              environment = std::move(environment), command = std::move(command), handle,
              onLine = std::move(onLine)]() -> std::expected<GitOutput, GitRunnerFailure> {
    return spawnGitProcess(executable, arguments, environment, command, handle, onLine);
  };
  std::expected<std::expected<GitOutput, GitRunnerFailure>, concurrency::BlockingIOExecutor::Failure> result =
      std::unexpected(concurrency::BlockingIOExecutor::Failure::cancelled);
  if (isExchange) {
    const bool entered = co_await self->exchangeGate_->enter(repository, token);
    if (!entered) co_return std::unexpected(GitRunnerFailureCase::cancelled{});
  }
  std::optional<GitRunnerFailure> launchFailure;
  try {
    result = co_await slots->run(std::move(job), token);
  } catch (const std::system_error& error) {
    launchFailure = GitRunnerFailureCase::launchFailed{error.code().value()};
  } catch (const std::bad_alloc&) {
    launchFailure = GitRunnerFailureCase::launchFailed{ENOMEM};
  }
  if (isExchange) self->exchangeGate_->leave(repository);
  if (launchFailure) co_return std::unexpected(*launchFailure);
  if (!result) co_return std::unexpected(GitRunnerFailureCase::cancelled{});
  co_return std::move(*result);
}

}  // namespace qv::git
