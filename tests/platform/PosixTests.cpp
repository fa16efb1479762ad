// The POSIX layer against the real kernel: ownership, errors as values, and the calls' edge cases.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/SystemCalls.h"
#include "support/TemporaryFolder.h"

namespace qv::platform::posix {
namespace {

bool isOpenDescriptor(int descriptor) {
  return ::fcntl(descriptor, F_GETFD) >= 0;
}

TEST(UniqueFd, ClosesExactlyWhatItOwns) {
  auto made = pipe();
  ASSERT_TRUE(made);
  const int readEnd = made->read.get();
  const int writeEnd = made->write.get();
  {
    UniqueFd moved = std::move(made->read);
    EXPECT_FALSE(made->read.isOpen()) << "a moved-from descriptor is empty";
    EXPECT_EQ(moved.get(), readEnd);
    UniqueFd assigned;
    assigned = std::move(moved);
    EXPECT_TRUE(isOpenDescriptor(readEnd));
  }
  EXPECT_FALSE(isOpenDescriptor(readEnd)) << "closed once its last owner is gone";

  const int released = made->write.release();
  EXPECT_EQ(released, writeEnd);
  made->write.reset();
  EXPECT_TRUE(isOpenDescriptor(writeEnd)) << "a released descriptor is no longer owned";
  UniqueFd again(released);
  EXPECT_TRUE(again.close());
  EXPECT_FALSE(isOpenDescriptor(writeEnd));
  EXPECT_TRUE(again.close()) << "closing an empty descriptor does nothing";
  EXPECT_FALSE(UniqueFd(-5).isOpen());
}

TEST(SystemCalls, PipeEndsAreCloseOnExecAndCarryEverythingWritten) {
  auto made = pipe();
  ASSERT_TRUE(made);
  EXPECT_NE(::fcntl(made->read.get(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(::fcntl(made->write.get(), F_GETFD) & FD_CLOEXEC, 0);

  ASSERT_TRUE(setNonBlocking(made->read.get()));
  std::uint8_t buffer[8];
  auto empty = read(made->read.get(), buffer);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), (SystemError{EAGAIN, "read"})) << "an empty non-blocking pipe asks to wait";

  std::string text(100000, 'x');
  text.back() = 'y';
  // More than a pipe holds at once would block a single-threaded test: write half, read, repeat.
  ASSERT_TRUE(writeAll(made->write.get(), std::string_view(text).substr(0, 50000)));
  ASSERT_TRUE(writeAll(made->write.get(), std::string_view(text).substr(50000, 10000)));
  std::string received;
  for (;;) {
    auto count = read(made->read.get(), buffer);
    if (!count) break;
    received.append(reinterpret_cast<const char*>(buffer), *count);
  }
  ASSERT_TRUE(writeAll(made->write.get(), std::string_view(text).substr(60000)));
  ASSERT_TRUE(made->write.close());
  auto rest = readAll(made->read.get());
  ASSERT_TRUE(rest);
  EXPECT_EQ(received + *rest, text);
}

TEST(SystemCalls, FilesAreWrittenLinkedAndReadBackWithTheirErrors) {
  test::TemporaryFolder folder;
  auto temporary = makeTemporaryFile((folder.path() / "file.XXXXXX").string());
  ASSERT_TRUE(temporary);
  EXPECT_NE(temporary->path.filename(), "file.XXXXXX");
  ASSERT_TRUE(fchmod(temporary->descriptor.get(), 0640));
  ASSERT_TRUE(writeAll(temporary->descriptor.get(), std::string_view("contents")));
  ASSERT_TRUE(fsync(temporary->descriptor.get()));
  auto status = fstat(temporary->descriptor.get());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->st_mode & 0777, 0640u);
  EXPECT_EQ(status->st_size, 8);

  auto target = folder.path() / "target";
  ASSERT_TRUE(link(temporary->path, target));
  EXPECT_EQ(link(temporary->path, target), std::unexpected(SystemError{EEXIST, "link"}))
      << "a link never replaces a file";
  ASSERT_TRUE(unlink(temporary->path));
  EXPECT_EQ(readWholeFile(target), "contents");
  ASSERT_TRUE(posix::rename(target, folder.path() / "renamed"));
  EXPECT_EQ(stat(folder.path() / "renamed")->st_size, 8);

  auto directory = open(folder.path(), O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(directory);
  auto relative = openAt(directory->get(), "renamed", O_RDONLY);
  ASSERT_TRUE(relative);
  EXPECT_EQ(readAll(relative->get()), "contents");

  auto missing = readWholeFile(folder.path() / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (SystemError{ENOENT, "open"}));
  EXPECT_EQ(missing.error().errorCode(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(describe(errorInfo(missing.error())), "SystemError (posix) " + std::to_string(ENOENT));
  EXPECT_EQ(mkdir(folder.path(), 0700), std::unexpected(SystemError{EEXIST, "mkdir"}));
  EXPECT_FALSE(access(folder.path() / "absent", F_OK));
}

TEST(SystemCalls, RandomBytesFillTheWholeBuffer) {
  std::vector<std::uint8_t> bytes(100000, 0);
  ASSERT_TRUE(getRandom(bytes));
  // 4096 zero bytes in a row from a working source: about one chance in 2^32768.
  EXPECT_NE(std::vector<std::uint8_t>(bytes.end() - 4096, bytes.end()), std::vector<std::uint8_t>(4096, 0));
}

TEST(SystemCalls, ThreadNamesLongerThanTheKernelKeepsAreRefused) {
  std::string shown;
  std::thread([&] {
    EXPECT_TRUE(nameCurrentThread("qv.fifteen.byte"));
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    shown = name;
    EXPECT_EQ(nameCurrentThread("qv.sixteen.bytes"), std::unexpected(SystemError{ERANGE, "pthread_setname_np"}));
  }).join();
  EXPECT_EQ(shown, "qv.fifteen.byte");
  EXPECT_GE(onlineProcessorCount().value_or(0), 1);
}

TEST(SystemCalls, DuplicatesAreCloseOnExecAndShareTheOpenFile) {
  auto made = pipe();
  ASSERT_TRUE(made);
  ASSERT_TRUE(setCloseOnExec(made->write.get(), false));
  EXPECT_EQ(::fcntl(made->write.get(), F_GETFD) & FD_CLOEXEC, 0);
  auto copy = duplicate(made->write.get());
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->get(), made->write.get());
  EXPECT_EQ(::fcntl(copy->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "even from a descriptor without the flag";
  made->write.reset();
  ASSERT_TRUE(writeAll(copy->get(), "x"));
  std::uint8_t byte = 0;
  EXPECT_EQ(read(made->read.get(), std::span(&byte, 1)), 1u);
  EXPECT_EQ(duplicate(-1).error(), (SystemError{EBADF, "fcntl(F_DUPFD_CLOEXEC)"}));
  EXPECT_EQ(readAt(made->read.get(), std::span(&byte, 1), 0).error(), (SystemError{ESPIPE, "pread"}));
  EXPECT_EQ(setCloseOnExec(-1, true).error(), (SystemError{EBADF, "fcntl(F_SETFD)"}));
}

TEST(SystemCalls, DirectoryListingsGiveEachEntryItsOwnStatus) {
  test::TemporaryFolder folder;
  ASSERT_TRUE(mkdir(folder.path() / "sub", 0700));
  ASSERT_EQ(::symlink("sub", (folder.path() / "link").c_str()), 0);
  ASSERT_TRUE(writeAll(open(folder.path() / "file", O_WRONLY | O_CREAT, 0600)->get(), std::string_view("x")));
  auto listed = listDirectory(folder.path());
  ASSERT_TRUE(listed);
  std::map<std::string, mode_t> kinds;
  for (const auto& entry : *listed) kinds[entry.name] = entry.status.st_mode & S_IFMT;
  EXPECT_EQ(kinds, (std::map<std::string, mode_t>{{"file", S_IFREG}, {"link", S_IFLNK}, {"sub", S_IFDIR}}));
  EXPECT_EQ(listDirectory(folder.path() / "absent"), std::unexpected(SystemError{ENOENT, "open"}));
  EXPECT_EQ(listDirectory(folder.path() / "file"), std::unexpected(SystemError{ENOTDIR, "open"}));
}

TEST(SystemCalls, LinkTargetsOfAnyLengthComeBackWhole) {
  test::TemporaryFolder folder;
  for (std::size_t length : {1u, 255u, 256u, 257u, 3000u}) {
    std::string target(length, 'a');
    auto name = folder.path() / ("link" + std::to_string(length));
    ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0);
    EXPECT_EQ(readLink(name), target) << length;
  }
  EXPECT_EQ(readLink(folder.path()), std::unexpected(SystemError{EINVAL, "readlink"}));
}

TEST(SystemCalls, SpawnedChildrenLeadTheirOwnGroupWithTheGivenDescriptorsAndEnvironment) {
  test::TemporaryFolder folder;
  auto input = pipe();
  auto output = pipe();
  ASSERT_TRUE(input && output);
  // The child waits for its input to end, so that its group can be looked at while it runs.
  SpawnRequest request{"sh", {"sh", "-c", "cat >/dev/null; echo \"$GREETING\"; pwd; echo oops >&2; exit 3"},
                       {"GREETING=hello"}, folder.path(), true, input->read.get(), output->write.get(),
                       output->write.get()};
  auto child = spawn(request);
  ASSERT_TRUE(child);
  input->read.reset();
  output->write.reset();
  EXPECT_EQ(::getpgid(*child), *child);
  EXPECT_TRUE(killpg(*child, 0)) << "the group has a member";
  input->write.reset();
  auto printed = readAll(output->read.get());
  auto status = waitpid(*child);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 3);
  EXPECT_EQ(printed, "hello\n" + folder.path().string() + "\noops\n");
  EXPECT_EQ(killpg(*child, 0), std::unexpected(SystemError{ESRCH, "killpg"})) << "reaped, the group is gone";

  request.standardInput.reset();
  request.standardOutput = request.standardError = output->read.get();
  request.searchesPath = false;
  EXPECT_EQ(spawn(request), std::unexpected(SystemError{ENOENT, "posix_spawn"})) << "a name, not looked up";
  request.executable = "/nonexistent/program";
  request.searchesPath = true;
  EXPECT_EQ(spawn(request), std::unexpected(SystemError{ENOENT, "posix_spawn"}));
  EXPECT_EQ(waitpid(*child), std::unexpected(SystemError{ECHILD, "waitpid"}));
}

}  // namespace
}  // namespace qv::platform::posix
