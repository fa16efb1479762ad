// The holder socket channel over real Unix-domain sockets: frames with and without descriptors, the
// limits on both sides, split and truncated receives, closing, path lengths and foreign peers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/ioctl.h>

#include <cstring>
#include <fstream>
#include <filesystem>
#include <thread>

#include "TerminalService/holder/HolderChannel.h"
#include "core/Uuid.h"
#include "platform/posix/SystemCalls.h"

namespace qv::terminal {
namespace {

namespace fs = std::filesystem;
namespace posix = platform::posix;
namespace ErrorCase = HolderChannelErrorCase;

struct Pair {
  std::shared_ptr<HolderChannel> a;
  std::shared_ptr<HolderChannel> b;
};

Pair connectedPair() {
  int ends[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  return {std::make_shared<HolderChannel>(posix::UniqueFd(ends[0])), std::make_shared<HolderChannel>(posix::UniqueFd(ends[1]))};
}

// Reads until a frame or an error.
HolderChannelResult<HolderFrame> receiveFrame(HolderChannel& channel) {
  for (;;) {
    auto frame = channel.nextFrame();
    if (!frame) return std::unexpected(frame.error());
    if (*frame) return std::move(**frame);
    if (auto filled = channel.fill(); !filled) return std::unexpected(filled.error());
  }
}

std::vector<std::uint8_t> header(std::uint32_t length, std::uint32_t count) {
  std::vector<std::uint8_t> bytes(8);
  for (int index = 0; index < 4; ++index) {
    bytes[index] = static_cast<std::uint8_t>(length >> (24 - 8 * index));
    bytes[4 + index] = static_cast<std::uint8_t>(count >> (24 - 8 * index));
  }
  return bytes;
}

// Sends raw bytes with `count` descriptors of /dev/null attached, bypassing the channel's limits.
void sendRaw(int socket, std::span<const std::uint8_t> bytes, std::size_t count) {
  std::vector<posix::UniqueFd> opened;
  std::vector<int> numbers;
  for (std::size_t index = 0; index < count; ++index) {
    opened.push_back(*posix::open("/dev/null", O_RDONLY));
    numbers.push_back(opened.back().get());
  }
  iovec vector{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  std::vector<std::uint8_t> control(CMSG_SPACE(sizeof(int) * std::max<std::size_t>(count, 1)));
  if (count > 0) {
    message.msg_control = control.data();
    message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
    cmsghdr* cmsg = CMSG_FIRSTHDR(&message);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(cmsg), numbers.data(), sizeof(int) * count);
  }
  ASSERT_EQ(::sendmsg(socket, &message, MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

bool isCloseOnExec(int descriptor) { return (::fcntl(descriptor, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(HolderChannel, FramesCarryTheirDescriptorsInOrder) {
  struct Case {
    std::size_t payload;
    std::size_t descriptors;
  };
  for (const auto& test : {Case{0, 0}, Case{5, 1}, Case{300000, 64}, Case{1, 0}}) {
    auto [sender, receiver] = connectedPair();
    std::vector<posix::UniqueFd> files;
    std::vector<int> numbers;
    for (std::size_t index = 0; index < test.descriptors; ++index) {
      files.push_back(*posix::open("/dev/null", O_RDONLY));
      numbers.push_back(files.back().get());
    }
    std::vector<std::uint8_t> payload(test.payload);
    for (std::size_t index = 0; index < payload.size(); ++index) payload[index] = static_cast<std::uint8_t>(index * 7);
    // A payload larger than the socket's buffer needs the reader running meanwhile.
    std::thread writer([&] { EXPECT_TRUE(sender->send(payload, numbers)); });
    auto frame = receiveFrame(*receiver);
    writer.join();
    ASSERT_TRUE(frame) << test.descriptors;
    EXPECT_EQ(frame->payload.data, payload);
    ASSERT_EQ(frame->descriptors.size(), test.descriptors);
    for (auto& descriptor : frame->descriptors) EXPECT_TRUE(isCloseOnExec(descriptor.get()));
    // The sender keeps its own descriptors.
    for (int number : numbers) EXPECT_GE(::fcntl(number, F_GETFD), 0);
  }
}

TEST(HolderChannel, OutgoingFramesOverTheLimitsAreRefusedBeforeAnythingIsWritten) {
  auto [sender, receiver] = connectedPair();
  std::vector<posix::UniqueFd> files;
  std::vector<int> numbers;
  for (int index = 0; index < 65; ++index) {
    files.push_back(*posix::open("/dev/null", O_RDONLY));
    numbers.push_back(files.back().get());
  }
  EXPECT_EQ(sender->send({}, numbers).error(), HolderChannelError(ErrorCase::malformedFrame{}));
  // Never readable: refusing it must not touch a byte.
  const std::size_t tooLong = HolderChannel::payloadLimit + 1ull;
  void* region = ::mmap(nullptr, tooLong, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  EXPECT_EQ(sender->send(std::span(static_cast<const std::uint8_t*>(region), tooLong)).error(), HolderChannelError(ErrorCase::malformedFrame{}));
  ::munmap(region, tooLong);
  int waiting = -1;
  ASSERT_EQ(::ioctl(receiver->socket(), FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 0);
}

TEST(HolderChannel, IncomingHeadersAndDescriptorCountsAreChecked) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t sentDescriptors;
  };
  std::vector<Case> cases{
      {"payload one byte over 256 MiB", header(HolderChannel::payloadLimit + 1, 0), 0},
      {"65 descriptors announced", header(0, 65), 0},
      {"2 descriptors announced, 1 arrived", header(0, 2), 1},
      // The kernel drops what does not fit the control buffer: the frame can no longer be matched.
      {"65 descriptors arrived", header(0, 64), 65},
  };
  for (const auto& test : cases) {
    auto [sender, receiver] = connectedPair();
    sendRaw(sender->socket(), test.bytes, test.sentDescriptors);
    auto frame = receiveFrame(*receiver);
    ASSERT_FALSE(frame) << test.name;
    EXPECT_EQ(frame.error(), HolderChannelError(ErrorCase::malformedFrame{})) << test.name;
  }
}

TEST(HolderChannel, SplitFramesAndSpareDescriptors) {
  auto [sender, receiver] = connectedPair();
  // Two frames naming 1 and 2 descriptors, with all three riding on the first piece.
  auto first = header(3, 1);
  first.insert(first.end(), {'a', 'b', 'c'});
  auto second = header(2, 2);
  second.insert(second.end(), {'d', 'e'});
  std::vector<std::uint8_t> all = first;
  all.insert(all.end(), second.begin(), second.end());
  sendRaw(sender->socket(), std::span(all).first(5), 3);
  ASSERT_TRUE(receiver->fill());
  EXPECT_FALSE(*receiver->nextFrame());
  for (std::size_t index = 5; index < all.size(); ++index) {
    ASSERT_EQ(::send(sender->socket(), &all[index], 1, MSG_NOSIGNAL), 1);
    ASSERT_TRUE(receiver->fill());
    if (index + 1 < first.size()) {
      EXPECT_FALSE(*receiver->nextFrame()) << index;
    }
  }
  auto one = receiver->nextFrame();
  ASSERT_TRUE(one && *one);
  EXPECT_EQ((*one)->payload.data, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ((*one)->descriptors.size(), 1u);
  auto two = receiver->nextFrame();
  ASSERT_TRUE(two && *two);
  EXPECT_EQ((*two)->descriptors.size(), 2u);
  EXPECT_FALSE(*receiver->nextFrame());
}

TEST(HolderChannel, CloseFromAnotherThreadEndsABlockedReadLoopOnce) {
  auto [a, b] = connectedPair();
  std::optional<HolderChannelError> ended;
  std::thread reader([&, channel = b] { ended = channel->readLoop([](HolderFrame) {}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  b->close();
  b->close();
  reader.join();
  EXPECT_EQ(ended, HolderChannelError(ErrorCase::peerClosed{}));
  EXPECT_EQ(b->send(std::vector<std::uint8_t>{1}).error(), HolderChannelError(ErrorCase::peerClosed{}));
  EXPECT_EQ(receiveFrame(*a).error(), HolderChannelError(ErrorCase::peerClosed{}));
}

TEST(HolderChannel, SocketPathsBelow104BytesOnly) {
  const fs::path folder = fs::temp_directory_path() / ("qv-ch-" + Uuid::random().text().substr(0, 8));
  fs::create_directories(folder);
  const std::string base = folder.string() + "/";
  const std::string fits = base + std::string(103 - base.size(), 's');
  const std::string tooLong = base + std::string(104 - base.size(), 'l');
  std::ofstream(tooLong).put('x');
  auto listening = HolderChannel::listen(fits, 4);
  ASSERT_TRUE(listening) << describe(listening.error());
  struct ::stat status {};
  ASSERT_EQ(::stat(fits.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_TRUE(HolderChannel::connect(fits));
  EXPECT_EQ(HolderChannel::listen(tooLong, 4).error(), HolderChannelError(ErrorCase::systemCall{"bind", ENAMETOOLONG}));
  // Refused before the old file is touched.
  EXPECT_TRUE(fs::exists(tooLong));
  EXPECT_EQ(HolderChannel::connect(tooLong).error(), HolderChannelError(ErrorCase::systemCall{"connect", ENAMETOOLONG}));
  EXPECT_EQ(describe(HolderChannel::connect(base + "absent").error()), "systemCall(\"connect\", code: 2)");
  fs::remove_all(folder);
}

TEST(HolderChannel, ErrorTexts) {
  EXPECT_EQ(describe(ErrorCase::systemCall{"connect", 111}), "systemCall(\"connect\", code: 111)");
  EXPECT_EQ(describe(ErrorCase::foreignPeer{501}), "foreignPeer(501)");
  EXPECT_EQ(describe(ErrorCase::peerClosed{}), "peerClosed");
  EXPECT_EQ(describe(ErrorCase::malformedFrame{}), "malformedFrame");
}

TEST(HolderChannel, APeerOfAnotherUserIsForeign) {
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  const fs::path folder = fs::temp_directory_path() / ("qv-ch-" + Uuid::random().text().substr(0, 8));
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  const std::string path = (folder / "s.sock").string();
  auto listening = HolderChannel::listen(path, 4);
  ASSERT_TRUE(listening);
  ::chmod(path.c_str(), 0666);
  // A child dropped to nobody connects and waits to be closed.
  const std::string script = "import socket,sys\ns=socket.socket(socket.AF_UNIX)\ns.connect(sys.argv[1])\ns.recv(1)\n";
  posix::SpawnRequest request;
  request.executable = "/usr/bin/setpriv";
  request.arguments = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", script, path};
  request.environment = {"PATH=/usr/bin:/bin"};
  request.standardOutput = 2;
  request.standardError = 2;
  const pid_t child = *posix::spawn(request);
  auto accepted = posix::accept(listening->get());
  ASSERT_TRUE(accepted);
  HolderChannel channel(std::move(*accepted));
  EXPECT_EQ(channel.verifyPeerUser().error(), HolderChannelError(ErrorCase::foreignPeer{65534}));
  channel.close();
  (void)posix::waitpid(child);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace qv::terminal
