// The session holder's own program: "--session-holder <socket path>". It links the terminal layer and
// what that needs, and nothing of the desktop shell or the transport, so the process that keeps
// terminals alive between agent runs stays small.
#include <cstdio>
#include <string>
#include <vector>

#include "TerminalService/holder/SessionHolder.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  for (std::size_t index = 0; index + 1 < arguments.size(); ++index) {
    if (arguments[index] == qv::terminal::SessionHolder::argument) qv::terminal::SessionHolder::run(arguments[index + 1]);
  }
  std::fprintf(stderr, "usage: %s --session-holder <socket path>\n", argc > 0 ? argv[0] : "quorvantel-session-holder");
  return 2;
}
