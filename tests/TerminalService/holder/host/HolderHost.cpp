// The session holder alone: "--session-holder <socket path>", as the agent's program runs it.
#include <cstdio>
#include <string>
#include <vector>

#include "TerminalService/holder/SessionHolder.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  for (std::size_t index = 0; index + 1 < arguments.size(); ++index) {
    if (arguments[index] == qv::terminal::SessionHolder::argument) qv::terminal::SessionHolder::run(arguments[index + 1]);
  }
  std::fprintf(stderr, "usage: %s --session-holder <socket path>\n", argv[0]);
  return 2;
}
