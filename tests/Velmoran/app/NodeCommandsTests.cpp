// The owner's node commands over an in-memory list: the text of every refusal, and what each command
// does to the list.
#include <gtest/gtest.h>

#include "Velmoran/app/NodeCommands.h"

namespace qv::app {
namespace {

using agent::RendezvousDirectoryError;
using Defect = domain::RendezvousEndpoint::Defect;
namespace failure = agent::rendezvous_directory_error;

TEST(NodeCommands, EachRefusalHasItsText) {
  const std::pair<RendezvousDirectoryError, const char*> cases[] = {
      {failure::MalformedEntry{Defect::emptyHost}, "the address is empty"},
      {failure::MalformedEntry{Defect::hostIsNotBareAddress}, "a bare node address is needed, without scheme or path"},
      {failure::MalformedEntry{Defect::zeroPort}, "the port is not set"},
      {failure::MalformedEntry{Defect::noRoles}, "choose at least one role"},
      {failure::MalformedEntry{Defect::malformedFingerprint}, "the fingerprint is not 32 bytes"},
      {failure::MalformedEntry{Defect::overlongName}, "the name is longer than 40 characters"},
      {failure::MalformedEntry{Defect::malformedRegion}, "the country code is two Latin letters, SG for example"},
      {failure::MalformedEntry{Defect::malformedAlternate}, "a spare entry point needs an address and a port"},
      {failure::MalformedEntry{Defect::duplicateAlternate}, "a spare entry point repeats another one"},
      {failure::DuplicateEntry{"Node.example", 7443}, "the node Node.example:7443 is already in the list"},
      {failure::IndexOutOfRange{}, "the entry is already gone"},
      {agent::RendezvousStorageFailure{"write"}, "the list could not be changed: the file could not be written (write)"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(NodeCommands::failureText(error), text);
}

class NodeCommandsTest : public ::testing::Test {
 protected:
  std::string run(const std::string& line) {
    std::string printed;
    EXPECT_TRUE(NodeCommands::command(line, directory, [&printed](const std::string& text) { printed += text; })) << line;
    return printed;
  }
  std::vector<std::string> hosts() {
    std::vector<std::string> out;
    for (const auto& each : directory.current().entries) out.push_back(each.host + ":" + std::to_string(each.port));
    return out;
  }

  agent::RendezvousDirectory directory{std::make_shared<agent::InMemoryRendezvousStorage>(), nullptr};
};

TEST_F(NodeCommandsTest, AddRemoveAndMoveWithTheirRefusals) {
  EXPECT_EQ(run("nodes"), "no rendezvous node is listed: devices reach this computer on the local network only\n");
  const std::string fingerprint(43, 'A');  // 32 bytes, padded below
  EXPECT_EQ(run("node add a.example:7443 " + fingerprint + "= Home node"), "added a.example:7443\n");
  const auto first = directory.current().entries.at(0);
  EXPECT_EQ(first.name, "Home node");
  EXPECT_EQ(first.keyFingerprint->size(), 32u);
  EXPECT_EQ(run("node add b.example:8443 Office"), "added b.example:8443\n");
  EXPECT_EQ(run("node add [2001:db8::1]:9443"), "added 2001:db8::1:9443\n");

  EXPECT_EQ(run("node add A.EXAMPLE:7443"), "the node a.example:7443 is already in the list\n");
  EXPECT_EQ(run("node add c.example:7443 " + std::string(42, 'A') + "=="), "the fingerprint is not 32 bytes\n");
  EXPECT_EQ(run("node add c.example:0"), "the port is not set\n");
  EXPECT_EQ(run("node add https://c.example/x:7443"), "a bare node address is needed, without scheme or path\n");
  EXPECT_EQ(run("node add c.example:7443 " + std::string(41, 'n')), "the name is longer than 40 characters\n");
  EXPECT_EQ(run("node add c.example"), "node add <host:port> [fingerprint] [name]: the address is written host:port\n");
  EXPECT_EQ(hosts(), (std::vector<std::string>{"a.example:7443", "b.example:8443", "2001:db8::1:9443"}));

  // Positions as the listing counts them: the third to the front, then the first to the end.
  EXPECT_NE(run("node move 3 1").find("  1. 2001:db8::1:9443  "), std::string::npos);
  run("node move 1 3");
  EXPECT_EQ(hosts(), (std::vector<std::string>{"a.example:7443", "b.example:8443", "2001:db8::1:9443"}));
  EXPECT_EQ(run("node move 4 1"), "the entry is already gone\n");

  EXPECT_EQ(run("node remove 2"), "the server was removed from the list\n");
  EXPECT_EQ(run("node remove 3"), "the entry is already gone\n");
  EXPECT_EQ(run("node remove x"), "node add <host:port> [fingerprint] [name], node remove <n> or node move <from> <to>\n");
  EXPECT_EQ(run("nodes"),
            "rendezvous nodes: 2\n  1. a.example:7443  Home node  signaling,relay,push  pinned\n"
            "  2. 2001:db8::1:9443  signaling,relay,push\n");

  bool printed = false;
  EXPECT_FALSE(NodeCommands::command("nodesx", directory, [&](const std::string&) { printed = true; }));
  EXPECT_FALSE(NodeCommands::command("devices", directory, [&](const std::string&) { printed = true; }));
  EXPECT_FALSE(printed);
}

}  // namespace
}  // namespace qv::app
