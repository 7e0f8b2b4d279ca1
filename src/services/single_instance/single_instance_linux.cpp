// Linux transport of the single-instance service: flock on "<identifier>-sim" and the Unix stream
// socket "<identifier>-siw" in the user's runtime folder; a reader thread serves every connection
// at once (one poll over non-blocking sockets) and hands each launch message to the main thread.
#include "services/single_instance/single_instance_linux.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/file_descriptor_linux.hpp"
#include "base/utf8.hpp"
#include "services/single_instance/instance_transport.hpp"
#include "services/single_instance/single_instance_test_hooks.hpp"

namespace palomire {
namespace {

using Clock = std::chrono::steady_clock;

// A launch that finds the lock taken keeps trying this long to reach the instance that holds it:
// a racing first instance may hold the lock for a moment before it listens, and an instance that
// is ending has removed its socket but still holds the lock.
constexpr auto kReachDeadline = std::chrono::seconds(2);
constexpr auto kRetryPause = std::chrono::milliseconds(10);
// How long a connection may take, from its acceptance, to deliver its whole message, so that a
// peer that connects and stays silent (or trickles) holds up nothing but its own connection.
constexpr auto kConnectionLife = std::chrono::seconds(2);
// At most this many connections are read at once; more wait in the listen queue until one of
// them ends, which takes at most kConnectionLife.
constexpr std::size_t kMaxOpenConnections = 64;

std::atomic<long long> g_accepted_peer_uid{-1};   // test hook; -1: the process's own
std::atomic<long long> g_answer_deadline_ms{-1};  // test hook; -1: kAnswerDeadline

Clock::duration answer_deadline() {
  const long long ms = g_answer_deadline_ms.load();
  return ms < 0 ? Clock::duration(kAnswerDeadline) : std::chrono::milliseconds(ms);
}

std::string error_text(int error) { return std::strerror(error); }

// `forbidden`: the permission bits nobody but the owner may have.
bool folder_of_this_user(const struct stat& st, mode_t forbidden) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & forbidden) == 0;
}

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

bool peer_uid(int fd, uid_t& uid) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  uid = credentials.uid;
  return true;
}

int milliseconds_until(Clock::time_point deadline) {
  // Rounded up: no wait ends before its deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT32_MAX));
}

// Waits until `fd` is ready for `events`; false at `deadline` or on an error.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const int left = milliseconds_until(deadline);
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    if (ready > 0) return true;
  }
}

// Writes all of `data` to the non-blocking socket `fd` before `deadline`.
bool write_all_until(int fd, const void* data, std::size_t size, Clock::time_point deadline) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::send(fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_ready(fd, POLLOUT, deadline)) return false;
      continue;
    }
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

enum class ReadOutcome { Done, TimedOut, Failed };

// Reads exactly `size` bytes from the non-blocking socket `fd` before `deadline`.
ReadOutcome read_all_until(int fd, void* data, std::size_t size, Clock::time_point deadline) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = ::recv(fd, bytes, size, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_ready(fd, POLLIN, deadline))
        return Clock::now() >= deadline ? ReadOutcome::TimedOut : ReadOutcome::Failed;
      continue;
    }
    if (got <= 0) return ReadOutcome::Failed;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return ReadOutcome::Done;
}

// What the reader thread and the tasks it posts to the main thread share; it outlives the host
// when a posted task runs after the host has gone.
struct ReceiverState {
  std::function<void(const LaunchMessage&)> on_launch;
  std::function<void(const std::string&)> on_activation_token;
  // Readable when the host stops or when the main thread has handled a message.
  FileDescriptor wake;
  std::mutex mutex;
  bool stopping = false;

  void notify() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake.get(), &one, sizeof(one));
  }
};

// The socket of a first instance, listening. The lock is held, so a socket file already there was
// left by an instance that crashed.
FileDescriptor listen_at(const std::filesystem::path& path) {
  const auto address = socket_address(path);
  if (!address) return {};
  ::unlink(path.c_str());
  FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return {};
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0)
    return {};
  // The folder is private already; the socket is too, whatever the umask says.
  ::chmod(path.c_str(), 0600);
  if (::listen(listener.get(), SOMAXCONN) != 0) {
    ::unlink(path.c_str());
    return {};
  }
  return listener;
}

// One accepted connection, read a piece at a time as its bytes arrive.
struct Connection {
  FileDescriptor fd;
  Clock::time_point deadline;  // for the whole message; none once it was read
  LaunchFrameHeader header;
  std::size_t header_read = 0;
  std::string data;
  std::size_t data_read = 0;
  // Set once the message went to the main thread; true (under the state's mutex) when handled.
  std::shared_ptr<bool> handled;
};

enum class Progress { Waiting, Complete, Drop };

// Takes what the peer has sent so far.
Progress read_some(Connection& c) {
  for (;;) {
    char* target;
    std::size_t wanted;
    if (c.header_read < sizeof(c.header)) {
      target = reinterpret_cast<char*>(&c.header) + c.header_read;
      wanted = sizeof(c.header) - c.header_read;
    } else {
      if (c.data_read == 0 && c.data.empty()) {
        if (c.header.length > kMaxLaunchMessageBytes) return Progress::Drop;
        c.data.assign(c.header.length, '\0');
      }
      if (c.data_read == c.data.size()) return Progress::Complete;
      target = c.data.data() + c.data_read;
      wanted = c.data.size() - c.data_read;
    }
    const ssize_t got = ::recv(c.fd.get(), target, wanted, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::Waiting;
    if (got <= 0) return Progress::Drop;
    if (c.header_read < sizeof(c.header)) {
      c.header_read += static_cast<std::size_t>(got);
    } else {
      c.data_read += static_cast<std::size_t>(got);
    }
  }
}

class LinuxInstanceHost final : public InstanceHost {
 public:
  LinuxInstanceHost(HeldInstance held, std::function<void(std::function<void()>)> post_to_main,
                    std::function<void(const LaunchMessage&)> on_launch,
                    std::function<void(const std::string&)> on_activation_token)
      : m_lock(held.lock_fd),
        m_socket_path(std::move(held.socket_path)),
        m_post_to_main(std::move(post_to_main)),
        m_state(std::make_shared<ReceiverState>()),
        m_listener(held.listener_fd) {
    m_state->on_launch = std::move(on_launch);
    m_state->on_activation_token = std::move(on_activation_token);
    serve_launches();
  }

  ~LinuxInstanceHost() override { stop(); }

  void stop() override {
    if (m_stopped) return;
    m_stopped = true;
    if (!m_listener) return;
    // Gone from the folder first: a launch from now on finds no socket and waits for our lock.
    // Only the lock holder removes it, and we hold the lock, so it is ours.
    ::unlink(m_socket_path.c_str());
    {
      std::lock_guard lock(m_state->mutex);
      m_state->stopping = true;
    }
    if (m_state->wake) m_state->notify();
    if (m_reader.joinable()) m_reader.join();
    m_listener.reset();
  }

 private:
  void serve_launches() {
    if (!m_listener) return;
    FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // Accepted until the queue is empty, so the listener must not block either.
    const int flags = ::fcntl(m_listener.get(), F_GETFL);
    if (!wake || flags < 0 || ::fcntl(m_listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
      ::unlink(m_socket_path.c_str());
      m_listener.reset();
      return;
    }
    m_state->wake = std::move(wake);
    m_reader = std::thread([this] {
      ::pthread_setname_np(::pthread_self(), "palomire-launch");
      receive_loop();
    });
  }

  // Every connection at once: a silent or slow peer holds up nobody else. Each one is read within
  // its deadline, handed to the main thread, and answered when the main thread is done with it.
  void receive_loop() {
    std::vector<Connection> connections;
    std::vector<pollfd> fds;
    for (;;) {
      fds.clear();
      fds.push_back({m_state->wake.get(), POLLIN, 0});
      const bool accepting = connections.size() < kMaxOpenConnections;
      fds.push_back({accepting ? m_listener.get() : -1, POLLIN, 0});
      std::optional<Clock::time_point> next_deadline;
      for (const auto& c : connections) {
        const bool reading = !c.handled;
        fds.push_back({reading ? c.fd.get() : -1, POLLIN, 0});
        if (reading && (!next_deadline || c.deadline < *next_deadline)) next_deadline = c.deadline;
      }
      const int timeout = next_deadline ? std::max(milliseconds_until(*next_deadline), 1) : -1;
      const int ready = ::poll(fds.data(), fds.size(), timeout);
      if (ready < 0 && errno != EINTR) return;
      if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto drained = ::read(m_state->wake.get(), &count, sizeof(count));
        std::lock_guard lock(m_state->mutex);
        if (m_state->stopping) {
          // What the main thread has handled is answered still; the rest is closed unanswered.
          for (const auto& c : connections)
            if (c.handled && *c.handled) answer(c.fd.get());
          return;
        }
      }
      const auto now = Clock::now();
      std::size_t kept = 0;
      for (std::size_t i = 0; i < connections.size(); ++i) {
        Connection& c = connections[i];
        if (!still_open(c, fds[i + 2].revents, now)) continue;
        if (kept != i) connections[kept] = std::move(c);
        ++kept;
      }
      connections.resize(kept);
      if (accepting && ready > 0 && (fds[1].revents & POLLIN) != 0) accept_waiting(connections);
    }
  }

  // Advances one connection; false once it is done with (answered, refused or timed out).
  bool still_open(Connection& c, short revents, Clock::time_point now) {
    if (c.handled) {
      bool handled = false;
      {
        std::lock_guard lock(m_state->mutex);
        handled = *c.handled;
      }
      if (!handled) return true;
      answer(c.fd.get());
      return false;
    }
    if (revents != 0) {
      switch (read_some(c)) {
        case Progress::Drop:
          return false;
        case Progress::Complete:
          return hand_over(c);
        case Progress::Waiting:
          break;
      }
    }
    return now < c.deadline;
  }

  void accept_waiting(std::vector<Connection>& connections) {
    while (connections.size() < kMaxOpenConnections) {
      FileDescriptor client(
          ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!client) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Out of descriptors: the connection stays queued; do not spin on it.
        if (errno != EAGAIN && errno != EWOULDBLOCK) std::this_thread::sleep_for(kRetryPause);
        return;
      }
      // Anything not acceptable is closed without a callback and without an answer.
      if (!accepted_peer(client.get())) continue;
      Connection c;
      c.fd = std::move(client);
      c.deadline = Clock::now() + kConnectionLife;
      connections.push_back(std::move(c));
    }
  }

  static bool accepted_peer(int fd) {
    uid_t uid = 0;
    if (!peer_uid(fd, uid)) return false;
    const long long accepted = g_accepted_peer_uid.load();
    return accepted < 0 ? uid == ::geteuid() : static_cast<long long>(uid) == accepted;
  }

  static void answer(int fd) {
    // Four bytes on a fresh socket always fit its buffer; a peer that left loses its answer.
    [[maybe_unused]] const auto sent =
        ::send(fd, &kLaunchAnswer, sizeof(kLaunchAnswer), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  // A whole message: a launch or a token goes to the main thread and is answered once handled;
  // any other kind is answered at once. False when the connection is done with.
  bool hand_over(Connection& c) {
    if (auto message = decode_launch_message(c.header.kind, c.data)) {
      post([message = std::move(*message)](ReceiverState& state) { state.on_launch(message); }, c);
      return true;
    }
    if (auto token = decode_activation_token(c.header.kind, c.data);
        token && m_state->on_activation_token) {
      post([token = std::move(*token)](ReceiverState& state) { state.on_activation_token(token); },
           c);
      return true;
    }
    answer(c.fd.get());
    return false;
  }

  // Runs `task` on the main thread; the connection is answered once it has returned. A host that
  // stops first closes the connection unanswered.
  void post(std::function<void(ReceiverState&)> task, Connection& c) {
    c.data = {};
    c.handled = std::make_shared<bool>(false);
    m_post_to_main([state = m_state, handled = c.handled, task = std::move(task)] {
      {
        std::lock_guard lock(state->mutex);
        if (state->stopping) return;
      }
      task(*state);
      {
        std::lock_guard lock(state->mutex);
        *handled = true;
      }
      state->notify();
    });
  }

  FileDescriptor m_lock;  // held, and with it the flock, until the host is destroyed
  std::filesystem::path m_socket_path;
  std::function<void(std::function<void()>)> m_post_to_main;
  std::shared_ptr<ReceiverState> m_state;
  FileDescriptor m_listener;
  std::thread m_reader;
  bool m_stopped = false;
};

enum class LockOutcome { Taken, HeldByAnother, Unusable };

LockOutcome try_lock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockOutcome::Taken;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? LockOutcome::HeldByAnother : LockOutcome::Unusable;
  }
}

enum class SendOutcome { Answered, NotListening, NoAnswer, Refused, AnswerTimedOut };

// One attempt to hand one message to the instance listening at `address`. Every step is bounded:
// a full listen queue counts as not listening (the caller tries again), the message must be taken
// within kConnectionLife, and the answer must come within the answer deadline.
SendOutcome send_message(const sockaddr_un& address, std::uint32_t kind, const std::string& text) {
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return SendOutcome::NotListening;
  int result;
  do {
    result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    return errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN ? SendOutcome::NotListening
                                                                       : SendOutcome::Refused;
  }
  // Our arguments go only to a process of our own user.
  uid_t uid = 0;
  if (!peer_uid(fd.get(), uid) || uid != ::geteuid()) return SendOutcome::Refused;
  const LaunchFrameHeader header{kind, static_cast<std::uint32_t>(text.size())};
  const auto send_deadline = Clock::now() + kConnectionLife;
  if (!write_all_until(fd.get(), &header, sizeof(header), send_deadline) ||
      !write_all_until(fd.get(), text.data(), text.size(), send_deadline)) {
    return SendOutcome::NoAnswer;
  }
  // The running instance answers once its main thread has handled the message.
  std::uint32_t answer = 0;
  switch (read_all_until(fd.get(), &answer, sizeof(answer), Clock::now() + answer_deadline())) {
    case ReadOutcome::Done:
      return answer == kLaunchAnswer ? SendOutcome::Answered : SendOutcome::NoAnswer;
    case ReadOutcome::TimedOut:
      return SendOutcome::AnswerTimedOut;
    case ReadOutcome::Failed:
      break;
  }
  return SendOutcome::NoAnswer;
}

// A first instance starts receiving over what it holds; the other roles hold nothing.
InstanceClaim host_claim(EarlyClaim claim, InstanceRequest& request) {
  if (claim.role != InstanceRole::First) return InstanceClaim{claim.role, nullptr};
  return InstanceClaim{InstanceRole::First,
                       std::make_unique<LinuxInstanceHost>(
                           std::move(claim.held), std::move(request.post_to_main),
                           std::move(request.on_launch), std::move(request.on_activation_token))};
}

}  // namespace

void set_accepted_peer_uid_for_test(std::optional<unsigned> uid) {
  g_accepted_peer_uid.store(uid ? static_cast<long long>(*uid) : -1);
}

void set_answer_deadline_for_test(std::optional<std::chrono::milliseconds> deadline) {
  g_answer_deadline_ms.store(deadline ? deadline->count() : -1);
}

Result<std::filesystem::path> instance_folder(std::string_view identifier) {
  // Not the toolkit's notion of a runtime folder: it falls back to the cache folder, which may be
  // on a network share used by several machines.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && runtime[0] == '/') {
    struct stat st {};
    // Nobody else may create, replace or remove what we put there; reading the folder gains
    // them nothing (the socket itself is ours alone).
    if (::stat(runtime, &st) == 0 && folder_of_this_user(st, S_IWGRP | S_IWOTH)) {
      return std::filesystem::path(runtime);
    }
  }
  std::filesystem::path folder =
      "/tmp/" + std::string(identifier) + "-" + std::to_string(::geteuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("cannot create " + folder.native() + ": " + error_text(errno));
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    return fail("cannot inspect " + folder.native() + ": " + error_text(errno));
  }
  // Somebody else may have made it first, to catch what we put there.
  if (!folder_of_this_user(st, S_IRWXG | S_IRWXO)) {
    return fail(folder.native() + " is not a private folder of this user");
  }
  return folder;
}

std::string current_directory_text() {
  std::error_code error;
  const auto directory = std::filesystem::current_path(error);
  if (error) return {};
  const std::string& text = directory.native();
  return is_valid_utf8(text) ? text : std::string();
}

Result<EarlyClaim> claim_instance_early(const InstanceNames& names, const LaunchMessage& launch,
                                        const std::string& activation_token) {
  EarlyClaim independent{InstanceRole::Independent, {}};
  const auto folder = instance_folder(names.identifier);
  if (!folder) return independent;
  const auto lock_path = *folder / names.lock;
  const auto socket_path = *folder / names.window;

  FileDescriptor lock(
      ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
  struct stat st {};
  if (!lock || ::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return independent;
  }
  const auto become_first = [&] {
    FileDescriptor listener = listen_at(socket_path);
    return EarlyClaim{InstanceRole::First,
                      {lock.release(), listener.release(), socket_path.native()}};
  };

  switch (try_lock(lock.get())) {
    case LockOutcome::Taken:
      return become_first();
    case LockOutcome::Unusable:
      return independent;
    case LockOutcome::HeldByAnother:
      break;
  }

  const auto address = socket_address(socket_path);
  if (!address) return independent;
  const std::string text = encode_launch_message(launch);
  if (text.size() > kMaxLaunchMessageBytes) {
    return fail("The command line is too long to hand to the running instance (" +
                std::to_string(text.size()) + " bytes)");
  }
  // The token goes first, so that the running instance has it when it handles the launch.
  std::vector<std::pair<std::uint32_t, std::string>> messages;
  if (!activation_token.empty())
    messages.emplace_back(kActivationTokenKind, encode_activation_token(activation_token));
  messages.emplace_back(kLaunchMessageKind, text);
  std::size_t next = 0;
  const auto deadline = Clock::now() + kReachDeadline;
  for (;;) {
    switch (send_message(*address, messages[next].first, messages[next].second)) {
      case SendOutcome::Answered:
        if (++next == messages.size()) return EarlyClaim{InstanceRole::Forwarded, {}};
        continue;
      case SendOutcome::Refused:
        return independent;
      case SendOutcome::AnswerTimedOut:
        // The message arrived; sending it again could hand the same launch over twice.
        return fail(
            no_answer_text(std::chrono::duration_cast<std::chrono::seconds>(answer_deadline())));
      case SendOutcome::NotListening:
      case SendOutcome::NoAnswer:
        break;
    }
    if (Clock::now() >= deadline) return independent;
    std::this_thread::sleep_for(kRetryPause);
    // The holder may have ended meanwhile; then this launch is the first.
    if (try_lock(lock.get()) == LockOutcome::Taken) return become_first();
  }
}

ClaimInstanceStep take_over_early_claim(EarlyClaim claim) {
  return [claim = std::move(claim)](InstanceRequest request) mutable -> Result<InstanceClaim> {
    return host_claim(std::exchange(claim, EarlyClaim{}), request);
  };
}

Result<InstanceClaim> claim_instance(InstanceRequest request) {
  auto claim = claim_instance_early(request.names, request.launch, request.activation_token);
  if (!claim) return fail(claim.error_text());
  return host_claim(std::move(*claim), request);
}

}  // namespace palomire
