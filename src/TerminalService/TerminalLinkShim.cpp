// The link shim's files, environment, token and the reader of its link requests.
#include "TerminalService/TerminalLinkShim.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/Uuid.h"
#include "platform/posix/SystemCalls.h"
#include "core/Text.h"

extern char** environ;

namespace qv::terminal {

namespace posix = platform::posix;

namespace fs = std::filesystem;

std::string TerminalLinkShim::script() {
  return R"SCRIPT(#!/bin/sh
# Quorvantel link shim: a single http(s) address goes to the phone attached to this session through the
# session's terminal, or to this computer's browser when no phone is attached. Anything else goes to
# the real opener unchanged.
LC_ALL=C
export LC_ALL
real="${QUORVANTEL_REAL_OPEN:-/usr/bin/xdg-open}"
address=""
for argument in "$@"; do
  case "$argument" in
    -g|-n|-W|--background|--new|--wait-apps) ;;
    http://*|https://*)
      if [ -n "$address" ]; then exec "$real" "$@"; fi
      address="$argument" ;;
    *) exec "$real" "$@" ;;
  esac
done
token="${QUORVANTEL_LINK_TOKEN:-}"
if [ -z "$address" ] || [ -z "$token" ] || [ "${#address}" -gt 4000 ]; then exec "$real" "$@"; fi
case "$address" in
  *[![:graph:]]*) exec "$real" "$@" ;;
esac
deliver() {
  printf '\033]777;quorvantel-link;%s;%s\007' "$token" "$address" 2>/dev/null >"$1"
}
if deliver /dev/tty 2>/dev/null; then exit 0; fi
pid=$PPID
steps=0
while [ "$steps" -lt 16 ] && [ -n "$pid" ] && [ "$pid" -gt 1 ]; do
  tty=$(ps -o tty= -p "$pid" 2>/dev/null | tr -d ' ')
  if [ -n "$tty" ] && [ "$tty" != "?" ] && [ "$tty" != "??" ]; then
    if deliver "/dev/$tty" 2>/dev/null; then exit 0; fi
  fi
  pid=$(ps -o ppid= -p "$pid" 2>/dev/null | tr -d ' ')
  steps=$((steps + 1))
done
exec "$real" "$@"
)SCRIPT";
}

std::string TerminalLinkShim::zshStartFile() {
  return R"ZSH(# Quorvantel link shim: takes the place of the user's ~/.zshenv, restores the user's ZDOTDIR, reads the
# user's .zshenv and lets zsh read .zprofile and .zshrc as usual; a one-shot prompt hook then moves the
# shim folder to the front of PATH after the system's path set-up and .zshrc.
if [[ -n "${QUORVANTEL_USER_ZDOTDIR+set}" ]]; then
  ZDOTDIR="$QUORVANTEL_USER_ZDOTDIR"
  unset QUORVANTEL_USER_ZDOTDIR
else
  unset ZDOTDIR
fi
if [[ -r "${ZDOTDIR:-$HOME}/.zshenv" ]]; then
  source "${ZDOTDIR:-$HOME}/.zshenv"
fi
if [[ -o interactive && -n "$QUORVANTEL_LINK_BIN" ]]; then
  _quorvantel_link_path() {
    path=("$QUORVANTEL_LINK_BIN" ${path:#$QUORVANTEL_LINK_BIN})
    precmd_functions=(${precmd_functions:#_quorvantel_link_path})
    unfunction _quorvantel_link_path
  }
  typeset -ga precmd_functions
  precmd_functions+=(_quorvantel_link_path)
fi
)ZSH";
}

std::string TerminalLinkShim::bashPromptFile() {
  return R"BASH(# Quorvantel link shim for bash: a login shell reads /etc/profile, which on many systems sets PATH anew,
# and then the user's profile and .bashrc. PROMPT_COMMAND from the session's environment reads this file
# once, at the first prompt, after all of them: it moves the shim folder to the front of PATH and takes
# itself out of PROMPT_COMMAND again, leaving whatever the user's start files put there.
if [[ -n "${QUORVANTEL_LINK_BIN-}" ]]; then
  __quorvantel_rest=":$PATH:"
  while [[ "$__quorvantel_rest" == *":$QUORVANTEL_LINK_BIN:"* ]]; do
    __quorvantel_rest="${__quorvantel_rest/":$QUORVANTEL_LINK_BIN:"/:}"
  done
  __quorvantel_rest="${__quorvantel_rest#:}"
  __quorvantel_rest="${__quorvantel_rest%:}"
  PATH="$QUORVANTEL_LINK_BIN${__quorvantel_rest:+:$__quorvantel_rest}"
  unset __quorvantel_rest
fi
__quorvantel_hook=')BASH" + std::string(bashPromptCommand) + R"BASH('
if [[ "${PROMPT_COMMAND@a}" == *a* ]]; then
  for __quorvantel_index in "${!PROMPT_COMMAND[@]}"; do
    if [[ "${PROMPT_COMMAND[$__quorvantel_index]}" == "$__quorvantel_hook" ]]; then
      unset "PROMPT_COMMAND[$__quorvantel_index]"
    else
      PROMPT_COMMAND[$__quorvantel_index]="${PROMPT_COMMAND[$__quorvantel_index]//"$__quorvantel_hook"/:}"
    fi
  done
elif [[ "$PROMPT_COMMAND" == "$__quorvantel_hook" ]]; then
  unset PROMPT_COMMAND
else
  PROMPT_COMMAND="${PROMPT_COMMAND//"$__quorvantel_hook"/:}"
fi
if [[ -n "${PROMPT_COMMAND[*]+set}" ]]; then
  export -n PROMPT_COMMAND
else
  unset PROMPT_COMMAND
fi
unset __quorvantel_hook __quorvantel_index
)BASH";
}

std::error_code TerminalLinkShim::writeIfChanged(std::string_view text, const fs::path& file, bool executable) {
  std::error_code error;
  std::ifstream current(file, std::ios::binary);
  const std::string existing =
      current ? std::string(std::istreambuf_iterator<char>(current), std::istreambuf_iterator<char>()) : std::string();
  if (!current || existing != text) {
    const fs::path temporary = file.parent_path() / ("." + file.filename().string() + "." + qv::Uuid::random().text() + ".tmp");
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      out.close();
      if (!out) return std::make_error_code(std::errc::io_error);
    }
    fs::rename(temporary, file, error);
    if (error) {
      fs::remove(temporary);
      return error;
    }
  }
  fs::permissions(file, executable ? fs::perms(0755) : fs::perms(0644), fs::perm_options::replace, error);
  return error;
}

std::error_code TerminalLinkShim::install() const {
  std::error_code error;
  fs::create_directories(binDirectory(), error);
  if (error) return error;
  fs::create_directories(zshDirectory(), error);
  if (error) return error;
  fs::create_directories(bashDirectory(), error);
  if (error) return error;
  const std::string shim = script();
  for (const char* name : {"open", "xdg-open", "quorvantel-open"}) {
    if (auto failed = writeIfChanged(shim, binDirectory() / name, true)) return failed;
  }
  if (auto failed = writeIfChanged(bashPromptFile(), bashDirectory() / bashPromptFileName, false)) return failed;
  return writeIfChanged(zshStartFile(), zshDirectory() / ".zshenv", false);
}

std::map<std::string, std::string> TerminalLinkShim::environment(std::map<std::string, std::string> environment,
                                                                 const std::string& token) const {
  const auto path = environment.find("PATH");
  const std::string rest = path != environment.end() && !path->second.empty() ? path->second : "/usr/bin:/bin:/usr/sbin:/sbin";
  environment["PATH"] = binDirectory().string() + ":" + rest;
  environment["BROWSER"] = std::string(scriptName);
  environment["QUORVANTEL_LINK_TOKEN"] = token;
  environment["QUORVANTEL_LINK_BIN"] = binDirectory().string();
  if (auto zdotdir = environment.find("ZDOTDIR"); zdotdir != environment.end()) {
    environment["QUORVANTEL_USER_ZDOTDIR"] = zdotdir->second;
  }
  environment["ZDOTDIR"] = zshDirectory().string();
  // bash reads the hook at its first prompt; a command the environment already had runs after it.
  std::string promptCommand(bashPromptCommand);
  if (auto existing = environment.find("PROMPT_COMMAND"); existing != environment.end() && !existing->second.empty()) {
    promptCommand += "\n" + existing->second;
  }
  environment["PROMPT_COMMAND"] = promptCommand;
  return environment;
}

std::string TerminalLinkShim::makeToken() {
  std::array<std::uint8_t, 16> bytes{};
  qv::randomBytes(bytes);
  std::string token;
  for (const std::uint8_t byte : bytes) {
    std::array<char, 3> pair{};
    std::snprintf(pair.data(), pair.size(), "%02x", byte);
    token.append(pair.data(), 2);
  }
  return token;
}

bool TerminalLinkShim::tokensMatch(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned difference = 0;
  for (std::size_t index = 0; index < a.size(); ++index) {
    difference |= static_cast<unsigned char>(a[index]) ^ static_cast<unsigned char>(b[index]);
  }
  return difference == 0;
}

std::optional<domain::Url> TerminalLinkShim::linkURL(std::string_view address) {
  if (address.empty() || address.size() > addressLimit) return std::nullopt;
  // Every byte of a multi-byte character is 0x80 or above, so the byte test is the scalar test.
  for (const char character : address) {
    const auto byte = static_cast<unsigned char>(character);
    if (byte < 33 || byte == 127) return std::nullopt;
  }
  auto url = domain::Url::parse(address);
  if (!url || !url->scheme()) return std::nullopt;
  const std::string scheme = qv::text::lower(*url->scheme());
  if (scheme != "http" && scheme != "https") return std::nullopt;
  const auto host = url->host();
  if (!host || host->empty()) return std::nullopt;
  return url;
}

std::optional<domain::Url> TerminalLinkShim::linkRequest(std::string_view payload, std::string_view token) {
  if (token.empty() || !payload.starts_with(requestPrefix)) return std::nullopt;
  const std::string_view rest = payload.substr(requestPrefix.size());
  const std::size_t separator = rest.find(';');
  if (separator == std::string_view::npos) return std::nullopt;
  if (!tokensMatch(rest.substr(0, separator), token)) return std::nullopt;
  return linkURL(rest.substr(separator + 1));
}

void TerminalLinkShim::openOnHost(const domain::Url& address) {
  const auto text = address.text();
  if (!text) return;
  auto discard = posix::open("/dev/null", O_WRONLY);
  if (!discard) return;
  posix::SpawnRequest request;
  request.executable = hostOpener;
  request.arguments = {std::string(hostOpener), *text};
  for (char** entry = environ; *entry != nullptr; ++entry) request.environment.emplace_back(*entry);
  request.standardOutput = discard->get();
  request.standardError = discard->get();
  const auto child = posix::spawn(request);
  if (!child) return;
  // Not waited for by the caller; reaped here so it leaves no zombie.
  std::thread([child = *child] { (void)posix::waitpid(child); }).detach();
}

}  // namespace qv::terminal
