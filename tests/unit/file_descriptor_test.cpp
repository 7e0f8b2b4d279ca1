// The owning descriptor closes each descriptor once, through its last owner; the whole write gets
// every byte across through interruptions and partial writes, and names the error otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "base/file_descriptor_linux.hpp"

namespace palomire {
namespace {

// F_GETFD only reads the descriptor's flags, so probing changes nothing. It shows that the number
// is in use, not that it still names the same file.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A pipe's two ends, which each case hands around as `x` and `y`.
TEST(FileDescriptor, ClosesEachDescriptorOnceThroughItsLastOwner) {
  const struct {
    const char* name;
    std::function<void(int x, int y)> run;
    bool x_open_after;
    bool y_open_after;
  } cases[] = {
      {"the owner closes at its end", [](int x, int) { const FileDescriptor a(x); }, false, true},
      {"a moved-from owner closes nothing, not even a later file of the same number",
       [](int x, int) {
         FileDescriptor a(x);
         FileDescriptor b(std::move(a));
         // `b` closes `x` while `a` is still in scope. The number is then taken again below, so a
         // second close from `a`'s destructor would hit the new file, and `x` would be found
         // closed after the case.
         b.reset();
         // The lowest free number: the one just closed.
         ASSERT_EQ(::fcntl(STDIN_FILENO, F_DUPFD, x), x);
       },
       true, true},
      {"a move closes what the target held",
       [](int x, int y) {
         FileDescriptor a(x);
         FileDescriptor b(y);
         // `b` has to give up `y` as it takes `x`. It then closes `x` at the end of the scope,
         // which is why both ends are expected closed.
         b = std::move(a);
         EXPECT_FALSE(is_open(y));
         EXPECT_EQ(b.get(), x);
         EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): what a move leaves behind
       },
       false, false},
      {"a move into itself keeps the descriptor",
       [](int x, int) {
         FileDescriptor a(x);
         // Going through a reference makes source and target one object without spelling out a
         // self-move, which compilers warn about.
         FileDescriptor& same = a;
         a = std::move(same);
         EXPECT_TRUE(is_open(x));
         EXPECT_EQ(a.get(), x);
       },
       false, true},
      {"taking the number it holds again keeps it open",
       [](int x, int) {
         FileDescriptor a(x);
         // A reset that closed the old number without comparing it with the new one would leave
         // `a` owning a closed descriptor.
         a.reset(x);
         EXPECT_TRUE(is_open(x));
       },
       false, true},
      {"a released descriptor is the caller's",
       [](int x, int) {
         FileDescriptor a(x);
         // After the release `a` is empty and its destructor leaves `x` open. The loop below
         // closes it.
         EXPECT_EQ(a.release(), x);
         EXPECT_FALSE(a);
       },
       true, true},
      {"closing early reports, and closes once",
       [](int x, int) {
         FileDescriptor a(x);
         EXPECT_EQ(a.close(), 0);
         EXPECT_FALSE(is_open(x));
         EXPECT_EQ(a.close(), 0);  // holds nothing any more
       },
       false, true},
      {"closing a descriptor that is not open says so",
       [](int x, int) {
         // Closes `x` before the owner takes the number, so its own close must fail. Clearing
         // errno first makes sure that the EBADF seen afterwards comes from that close.
         ASSERT_EQ(::close(x), 0);
         FileDescriptor a(x);
         errno = 0;
         EXPECT_EQ(a.close(), -1);
         EXPECT_EQ(errno, EBADF);
       },
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    c.run(fds[0], fds[1]);
    // Checked only after `run` has returned, when the owners local to the case are destroyed and
    // their closes have happened.
    EXPECT_EQ(is_open(fds[0]), c.x_open_after);
    EXPECT_EQ(is_open(fds[1]), c.y_open_after);
    for (const int fd : fds)
      if (is_open(fd)) ::close(fd);
  }
}

std::atomic<int> g_interruptions{0};
// SIGUSR1 needs a real handler: its default action ends the process, and an ignored signal would
// not interrupt a write. Relaxed order is enough because the counter publishes no other data.
void count_interruption(int) { g_interruptions.fetch_add(1, std::memory_order_relaxed); }

// A small pipe, a reader that takes little at a time and a signal without SA_RESTART, sent again
// and again: the writes block, and are cut short or interrupted, many times over.
TEST(WriteAll, GetsEveryByteThroughInterruptedAndPartialWrites) {
  // The empty braces zero `sa_flags`, so SA_RESTART is not set and a blocked write returns to its
  // caller instead of being resumed by the kernel.
  struct sigaction action {};
  action.sa_handler = count_interruption;
  sigemptyset(&action.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);

  Pipe pipe = open_pipe(O_CLOEXEC);
  ASSERT_TRUE(pipe.read_end && pipe.write_end);
  // On success this call returns the capacity really set, hence the test for more than zero. The 4
  // MiB sent below are 1024 times the 4096 bytes asked for.
  ASSERT_GT(::fcntl(pipe.write_end.get(), F_SETPIPE_SZ, 4096), 0);

  std::string sent(4u << 20, '\0');
  // The pattern repeats only every 32768 bytes, so a lost or doubled block shows up. Byte 4096,
  // for example, is 4096 * 131 / 128 = 4192, which is 96 modulo 256, while byte 0 is 0.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>((i * 131) >> 7);
  std::string received;
  std::thread reader([&] {
    char buffer[512];
    // A read of 0 means that the write end is closed and the pipe is drained. That is the normal
    // way out of this loop.
    for (ssize_t n; (n = ::read(pipe.read_end.get(), buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      received.append(buffer, static_cast<std::size_t>(n));
    }
  });
  std::atomic<bool> done{false};
  // Taken here because inside the signaller's lambda it would name the signaller itself. The
  // signals must reach the thread that runs `write_all`.
  const pthread_t writer = ::pthread_self();
  g_interruptions = 0;
  std::thread signaller([&] {
    while (!done.load()) {
      ::pthread_kill(writer, SIGUSR1);
      std::this_thread::yield();
    }
  });

  const int error = write_all(pipe.write_end.get(), sent);
  // The signaller is stopped before the former SIGUSR1 action is restored, since a late signal
  // could then end the process. The write end must be closed before the reader is joined, or its
  // last read would wait forever.
  done = true;
  signaller.join();
  pipe.write_end.reset();
  reader.join();
  ::sigaction(SIGUSR1, &before, nullptr);

  EXPECT_EQ(error, 0) << std::strerror(error);
  // Without at least one delivered signal the run would say nothing about interruptions.
  EXPECT_GT(g_interruptions.load(), 0);
  EXPECT_EQ(received.size(), sent.size());
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of 4 MiB.
  EXPECT_TRUE(received == sent) << "the bytes arrived changed or out of order";
}

TEST(WriteAll, NamesTheErrorThatStoppedIt) {
  struct sigaction ignore {};
  // By default SIGPIPE ends the process. Ignored, it lets the write to a pipe without a reader
  // fail with EPIPE instead.
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
  const std::string text(64u << 10, 'x');
  const struct {
    const char* name;
    // Given a new pipe, the descriptor to write to.
    std::function<int(Pipe& pipe)> target;
    int error;
    std::size_t arrived;  // what the read end holds afterwards
  } cases[] = {
      {"the reader has gone",
       [](Pipe& pipe) {
         // Resetting the read end also makes the loop below skip counting, as there is nothing
         // left to read from.
         pipe.read_end.reset();
         return pipe.write_end.get();
       },
       EPIPE, 0},
      {"a descriptor open for reading only", [](Pipe& pipe) { return pipe.read_end.get(); }, EBADF,
       0},
      {"a full pipe that does not wait: the part that fitted, then the error",
       [](Pipe& pipe) {
         ::fcntl(pipe.write_end.get(), F_SETPIPE_SZ, 4096);
         ::fcntl(pipe.write_end.get(), F_SETFL, O_NONBLOCK);
         // The text is 16 times the capacity set here: 4096 bytes fit, and the next write fails
         // with EAGAIN because this end does not block.
         return pipe.write_end.get();
       },
       EAGAIN, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe = open_pipe(O_CLOEXEC);
    ASSERT_TRUE(pipe.read_end && pipe.write_end);
    EXPECT_EQ(write_all(c.target(pipe), text), c.error);
    // The read end still blocks, so the write end is closed first. Otherwise the counting loop
    // would wait for more bytes after draining the pipe.
    pipe.write_end.reset();
    if (pipe.read_end) {
      std::size_t arrived = 0;
      char buffer[4096];
      for (ssize_t n; (n = ::read(pipe.read_end.get(), buffer, sizeof buffer)) > 0;)
        arrived += static_cast<std::size_t>(n);
      EXPECT_EQ(arrived, c.arrived);
    }
  }
  ::sigaction(SIGPIPE, &before, nullptr);
}

}  // namespace
}  // namespace palomire
