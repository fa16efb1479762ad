// device-simulator: a simulated phone on the command line. Pairs with a running agent from an invitation
// text, keeps its identity in a file, and sends requests by message name with JSON payloads, printing every
// answer, stream item and event as one JSON line.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Concurrency/TaskHandle.h"
#include "TransportKit/NetworkLink.h"
#include "WireProtocol/MessageType.h"
#include "core/Coder.h"
#include "support/DeviceSimulator.h"

namespace {

using qv::testing::DeviceSimulator;
using qv::testing::HelloOptions;
using qv::testing::SimulatedDevice;
using qv::testing::SimulatedDevices;
using qv::testing::SimulatorError;

constexpr std::string_view usage = R"(usage: device-simulator <command> --identity FILE [options]

A simulated phone for a running agent. Every answer, stream item and event is printed on standard output
as one JSON line; diagnostics go to standard error.

commands
  pair [INVITATION]           Pair a new device from the invitation text the agent shows (read from
                              standard input when not given). The seven symbols are shown: confirm them
                              only if the agent shows the same. The identity (private keys included) is
                              written to FILE, readable by its owner only.
  send NAME [JSON]            Connect, say Hello, send one request and print its answer.
  stream NAME [JSON]          Connect, say Hello, open a stream request and print its items until it
                              ends, --seconds pass, or --count items came.
  events                      Connect, say Hello and print the events the agent pushes for --seconds.
  flood                       Connect and, without a Hello and without ever reading, flood --count
                              channels (default 64) with frames that inflate to the payload limit and
                              with empty records, for --seconds: a hostile peer, to measure the agent.
  session                     Connect, say Hello, then read lines from standard input:
                                NAME [JSON]           a request
                                stream NAME [JSON]    a stream request (items print as they arrive)
                              Events print as they arrive. End with end-of-file.

NAME is a message name (latencyEcho, listWorkspaces, ...) or a number such as 0x001A. JSON defaults to {}.

options
  --identity FILE             The device identity file (required).
  --name TEXT                 The device name shown to the owner when pairing.
  --host HOST, --port PORT    Reach the agent here instead of the address the identity holds.
  --location LAT,LON          State this location in the Hello.
  --delegation FILE           Send the delegation document in FILE with the Hello.
  --seconds N                 How long stream and events wait (default 10).
  --count N                   Items a stream prints at most.
  --help                      This text.
)";

struct Arguments {
  std::string command;
  std::vector<std::string> positional;
  std::string identity;
  std::string name = "Simulated phone";
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<qv::domain::DeviceLocation> location;
  std::optional<std::string> delegationFile;
  int seconds = 10;
  std::optional<int> count;
};

std::mutex outputMutex;

void printLine(const qv::Json& line) {
  std::lock_guard lock(outputMutex);
  std::cout << line.dump() << std::endl;
}

void printError(const std::string& text) {
  std::lock_guard lock(outputMutex);
  std::cerr << "device-simulator: " << text << std::endl;
}

std::optional<qv::wire::MessageType> messageType(const std::string& name) {
  for (const auto& named : qv::wire::namedMessageTypes)
    if (named.name == name) return named.type;
  unsigned value = 0;
  const bool hex = name.starts_with("0x") || name.starts_with("0X");
  const char* begin = name.data() + (hex ? 2 : 0);
  const auto parsed = std::from_chars(begin, name.data() + name.size(), value, hex ? 16 : 10);
  if (parsed.ec != std::errc() || parsed.ptr != name.data() + name.size() || value > 0xFFFF) return std::nullopt;
  return qv::wire::MessageType{static_cast<std::uint16_t>(value)};
}

std::string messageName(std::uint16_t number) {
  for (const auto& named : qv::wire::namedMessageTypes)
    if (named.type.rawValue == number) return std::string(named.name);
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", number);
  return text;
}

// The payload as JSON when it reads as JSON, else as text.
qv::Json payloadJson(const qv::Bytes& payload) {
  auto parsed = qv::Json::parse(payload.asText(), nullptr, false);
  if (parsed.is_discarded()) return qv::Json(std::string(payload.asText()));
  return parsed;
}

qv::Json frameLine(const char* kind, const qv::wire::Frame& frame) {
  qv::Json line = qv::Json::object();
  line["kind"] = kind;
  line["type"] = messageName(frame.header.messageType);
  line["requestID"] = frame.header.requestID;
  line["payload"] = payloadJson(frame.payload);
  return line;
}

qv::Json errorLine(const SimulatorError& error, std::optional<std::uint64_t> requestID = std::nullopt) {
  qv::Json line = qv::Json::object();
  line["kind"] = "error";
  if (requestID) line["requestID"] = *requestID;
  if (error.payload) {
    line["code"] = error.payload->code;
    line["domain"] = error.payload->domain;
    line["retryable"] = error.payload->retryable;
  }
  line["description"] = error.text();
  return line;
}

std::optional<Arguments> parse(int argc, char** argv) {
  Arguments arguments;
  std::vector<std::string> words(argv + 1, argv + argc);
  for (std::size_t index = 0; index < words.size(); ++index) {
    const std::string& word = words[index];
    auto value = [&]() -> std::optional<std::string> {
      if (index + 1 >= words.size()) return std::nullopt;
      return words[++index];
    };
    if (word == "--help" || word == "-h") {
      std::cout << usage;
      std::exit(0);
    } else if (word == "--identity" || word == "--name" || word == "--host" || word == "--port" ||
               word == "--location" || word == "--delegation" || word == "--seconds" || word == "--count") {
      auto given = value();
      if (!given) {
        printError(word + " needs a value");
        return std::nullopt;
      }
      try {
        if (word == "--identity") arguments.identity = *given;
        if (word == "--name") arguments.name = *given;
        if (word == "--host") arguments.host = *given;
        if (word == "--port") arguments.port = static_cast<std::uint16_t>(std::stoul(*given));
        if (word == "--delegation") arguments.delegationFile = *given;
        if (word == "--seconds") arguments.seconds = std::stoi(*given);
        if (word == "--count") arguments.count = std::stoi(*given);
        if (word == "--location") {
          const auto comma = given->find(',');
          if (comma == std::string::npos) throw std::invalid_argument("LAT,LON");
          arguments.location = qv::domain::DeviceLocation{std::stod(given->substr(0, comma)),
                                                          std::stod(given->substr(comma + 1)), std::nullopt, std::nullopt};
        }
      } catch (const std::exception&) {
        printError(word + " does not take '" + *given + "'");
        return std::nullopt;
      }
    } else if (arguments.command.empty()) {
      arguments.command = word;
    } else {
      arguments.positional.push_back(word);
    }
  }
  if (arguments.command.empty() || arguments.identity.empty()) {
    std::cerr << usage;
    return std::nullopt;
  }
  return arguments;
}

int pair(const Arguments& arguments, SimulatedDevices& devices) {
  std::string invitation;
  if (!arguments.positional.empty()) {
    invitation = arguments.positional.front();
  } else {
    std::cerr << "Invitation text: " << std::flush;
    std::getline(std::cin, invitation);
  }
  auto confirm = [](const std::vector<std::string>& emoji, const std::string& names) {
    std::lock_guard lock(outputMutex);
    std::cerr << "The agent should show these symbols:\n  ";
    for (const auto& symbol : emoji) std::cerr << symbol << ' ';
    std::cerr << "\n  (" << names << ")\nDo they match? [y/N] " << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    return answer == "y" || answer == "Y" || answer == "yes";
  };
  auto paired = devices.await(DeviceSimulator::pair(devices.executor(), invitation, confirm, arguments.name),
                              DeviceSimulator::confirmationDeadline + std::chrono::seconds(30));
  if (!paired) {
    printError(paired.error().text());
    return 1;
  }
  if (auto saved = paired->save(arguments.identity); !saved) {
    printError(saved.error().text());
    return 1;
  }
  qv::Json line = qv::Json::object();
  line["kind"] = "paired";
  line["device"] = paired->id().rawValue;
  line["agent"] = paired->host + ":" + std::to_string(paired->port);
  printLine(line);
  return 0;
}

std::shared_ptr<DeviceSimulator> connectAndGreet(const Arguments& arguments, SimulatedDevices& devices) {
  auto device = SimulatedDevice::load(arguments.identity);
  if (!device) {
    printError(device.error().text());
    return nullptr;
  }
  if (arguments.host) device->host = *arguments.host;
  if (arguments.port) device->port = *arguments.port;
  HelloOptions hello;
  hello.location = arguments.location;
  if (arguments.delegationFile) {
    std::ifstream in(*arguments.delegationFile, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
      printError("cannot read " + *arguments.delegationFile);
      return nullptr;
    }
    hello.delegation = qv::Bytes::fromText(text.str());
  }
  auto connected = devices.connect(*device);
  if (!connected) {
    printError(connected.error().text());
    return nullptr;
  }
  auto welcome = devices.await((*connected)->hello(hello));
  if (!welcome) {
    printLine(errorLine(welcome.error()));
    return nullptr;
  }
  qv::Json line = qv::Json::object();
  line["kind"] = "welcome";
  line["payload"] = qv::Json::parse(*qv::encodeText(*welcome, qv::CodingContext::wire()));
  printLine(line);
  return *connected;
}

qv::concurrency::Async<void> printStream(std::unique_ptr<qv::testing::SimulatedStream> stream, std::chrono::milliseconds limit,
                            std::optional<int> count) {
  int printed = 0;
  for (;;) {
    if (count && printed >= *count) break;
    auto item = co_await stream->next(limit);
    if (!item) {
      if (item.error().kind != SimulatorError::Kind::timedOut) printLine(errorLine(item.error(), stream->requestID()));
      break;
    }
    if (!*item) {
      qv::Json line = qv::Json::object();
      line["kind"] = "streamEnd";
      line["requestID"] = stream->requestID();
      printLine(line);
      break;
    }
    printLine(frameLine("item", **item));
    ++printed;
  }
  co_await stream->cancel();
}

qv::concurrency::Async<void> printEvents(std::shared_ptr<DeviceSimulator> simulator, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto event = co_await simulator->nextEvent(left);
    if (!event) break;
    printLine(frameLine("event", *event));
  }
}

// One request or stream from a line's words; false when the line does not read.
bool run(const std::vector<std::string>& words, const std::shared_ptr<DeviceSimulator>& simulator,
         SimulatedDevices& devices, const Arguments& arguments, bool waitForStreams,
         std::vector<qv::concurrency::TaskHandle>& streams) {
  if (words.empty()) return true;
  const bool isStream = words.front() == "stream";
  const std::size_t nameAt = isStream ? 1 : 0;
  if (words.size() <= nameAt) return false;
  auto type = messageType(words[nameAt]);
  if (!type) {
    printError("no message is named " + words[nameAt]);
    return false;
  }
  std::string json = "{}";
  if (words.size() > nameAt + 1) {
    json.clear();
    for (std::size_t index = nameAt + 1; index < words.size(); ++index) json += (index > nameAt + 1 ? " " : "") + words[index];
  }
  const std::chrono::milliseconds limit = std::chrono::seconds(arguments.seconds);
  if (!isStream) {
    auto answer = devices.await(simulator->requestFrame(*type, qv::Bytes::fromText(json)));
    if (answer) printLine(frameLine("response", *answer));
    else printLine(errorLine(answer.error()));
    return true;
  }
  auto opened = devices.await(simulator->stream(*type, qv::Bytes::fromText(json)));
  if (!opened) {
    printLine(errorLine(opened.error()));
    return true;
  }
  auto task = qv::concurrency::spawn(devices.executor(), [stream = std::make_shared<std::unique_ptr<qv::testing::SimulatedStream>>(
                                                              std::move(*opened)),
                                                          limit, count = arguments.count](qv::concurrency::CancelToken) {
    return printStream(std::move(*stream), limit, count);
  });
  if (waitForStreams) devices.await(task.join(), limit + std::chrono::seconds(5));
  else streams.push_back(task);
  return true;
}

int flood(const Arguments& arguments, SimulatedDevices& devices) {
  auto device = SimulatedDevice::load(arguments.identity);
  if (!device) {
    printError(device.error().text());
    return 1;
  }
  if (arguments.host) device->host = *arguments.host;
  if (arguments.port) device->port = *arguments.port;
  auto link = devices.await(DeviceSimulator::openLink(devices.executor(), *device));
  if (!link) {
    printError(link.error().text());
    return 1;
  }
  auto floods = devices.await(qv::testing::floodLink(*link, arguments.count.value_or(64)));
  std::this_thread::sleep_for(std::chrono::seconds(arguments.seconds));
  for (auto& task : floods) task.cancel();
  devices.await((*link)->close());
  return 0;
}

std::vector<std::string> splitWords(const std::string& line) {
  std::vector<std::string> words;
  // The first word (or two, for "stream NAME") is the command; the rest is the JSON as it stands.
  std::istringstream in(line);
  std::string word;
  if (!(in >> word)) return words;
  words.push_back(word);
  if (word == "stream" && in >> word) words.push_back(word);
  std::string rest;
  std::getline(in, rest);
  const auto start = rest.find_first_not_of(' ');
  if (start != std::string::npos) words.push_back(rest.substr(start));
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  auto arguments = parse(argc, argv);
  if (!arguments) return 2;
  SimulatedDevices devices;
  try {
    if (arguments->command == "pair") return pair(*arguments, devices);
    if (arguments->command == "flood") return flood(*arguments, devices);
    if (arguments->command != "send" && arguments->command != "stream" && arguments->command != "events" &&
        arguments->command != "session") {
      printError("no command '" + arguments->command + "'");
      std::cerr << usage;
      return 2;
    }
    auto simulator = connectAndGreet(*arguments, devices);
    if (!simulator) return 1;
    std::vector<qv::concurrency::TaskHandle> streams;
    if (arguments->command == "send" || arguments->command == "stream") {
      std::vector<std::string> words;
      if (arguments->command == "stream") words.push_back("stream");
      words.insert(words.end(), arguments->positional.begin(), arguments->positional.end());
      if (!run(words, simulator, devices, *arguments, true, streams)) return 2;
      return 0;
    }
    const std::chrono::milliseconds limit = std::chrono::seconds(arguments->seconds);
    if (arguments->command == "events") {
      devices.await(printEvents(simulator, limit), limit + std::chrono::seconds(5));
      return 0;
    }
    // session: events print from a task of their own while lines are read.
    auto events = qv::concurrency::spawn(devices.executor(), [simulator](qv::concurrency::CancelToken) {
      return printEvents(simulator, std::chrono::hours(24 * 365));
    });
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!run(splitWords(line), simulator, devices, *arguments, false, streams)) printError("cannot read: " + line);
    }
    for (auto& stream : streams) stream.cancel();
    events.cancel();
    devices.closeAll();
    return 0;
  } catch (const std::exception& failure) {
    printError(failure.what());
    return 1;
  }
}
