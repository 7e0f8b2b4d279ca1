// Linux transport of the single-instance service: flock on "<identifier>-sim" and the Unix stream
// socket "<identifier>-siw" in the user's runtime folder; a reader thread receives launch
// messages and hands each to the main thread.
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

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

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
// How long the running instance waits for the bytes of one message, so that a peer that connects
// and stays silent cannot keep later launches waiting.
constexpr auto kReadDeadline = std::chrono::seconds(2);

std::atomic<long long> g_accepted_peer_uid{-1};  // test hook; -1: the process's own

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  ~FileDescriptor() { reset(); }
  int get() const { return m_fd; }
  int release() { return std::exchange(m_fd, -1); }
  explicit operator bool() const { return m_fd >= 0; }
  void reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
};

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

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Blocking read of exactly `size` bytes; false on end of stream or error.
bool read_all(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = ::recv(fd, bytes, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// Read of exactly `size` bytes that gives up at `deadline` or when `wake_fd` becomes readable.
bool read_all_until(int fd, int wake_fd, void* data, std::size_t size, Clock::time_point deadline) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (fds[1].revents & POLLIN) != 0) return false;
    const ssize_t got = ::recv(fd, bytes, size, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// What the reader thread and the tasks it posts to the main thread share; it outlives the host
// when a posted task runs after the host has gone.
struct ReceiverState {
  std::function<void(const LaunchMessage&)> on_launch;
  std::function<void(const std::string&)> on_activation_token;
  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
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
    m_state->changed.notify_all();
    if (m_wake) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto written = ::write(m_wake.get(), &one, sizeof(one));
    }
    if (m_reader.joinable()) m_reader.join();
    m_listener.reset();
  }

 private:
  void serve_launches() {
    if (!m_listener) return;
    FileDescriptor wake(::eventfd(0, EFD_CLOEXEC));
    if (!wake) {
      ::unlink(m_socket_path.c_str());
      m_listener.reset();
      return;
    }
    m_wake = std::move(wake);
    m_reader = std::thread([this] {
      ::pthread_setname_np(::pthread_self(), "palomire-launch");
      receive_loop();
    });
  }

  void receive_loop() {
    for (;;) {
      pollfd fds[2] = {{m_listener.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (fds[1].revents & POLLIN) != 0) return;
      FileDescriptor client(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) {
        // Out of descriptors or a connection already gone: do not spin on it.
        if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
          std::this_thread::sleep_for(kRetryPause);
        }
        continue;
      }
      serve(client.get());
    }
  }

  static bool accepted_peer(int fd) {
    uid_t uid = 0;
    if (!peer_uid(fd, uid)) return false;
    const long long accepted = g_accepted_peer_uid.load();
    return accepted < 0 ? uid == ::geteuid() : static_cast<long long>(uid) == accepted;
  }

  // One connection: checks, reads, hands over, answers. Anything not acceptable is closed
  // without a callback and without an answer.
  void serve(int fd) {
    if (!accepted_peer(fd)) return;
    const auto deadline = Clock::now() + kReadDeadline;
    LaunchFrameHeader header;
    if (!read_all_until(fd, m_wake.get(), &header, sizeof(header), deadline)) return;
    if (header.length > kMaxLaunchMessageBytes) return;
    std::string data(header.length, '\0');
    if (!read_all_until(fd, m_wake.get(), data.data(), data.size(), deadline)) return;
    if (auto message = decode_launch_message(header.kind, data)) {
      if (!hand_to_main_thread(
              [message = std::move(*message)](ReceiverState& state) { state.on_launch(message); }))
        return;
    } else if (auto token = decode_activation_token(header.kind, data);
               token && m_state->on_activation_token) {
      if (!hand_to_main_thread([token = std::move(*token)](ReceiverState& state) {
            state.on_activation_token(token);
          }))
        return;
    }
    write_all(fd, &kLaunchAnswer, sizeof(kLaunchAnswer));
  }

  // Runs `task` on the main thread and waits until it has returned, so that the sender is
  // answered only then. False when the host stops first.
  bool hand_to_main_thread(std::function<void(ReceiverState&)> task) {
    auto done = std::make_shared<bool>(false);
    m_post_to_main([state = m_state, done, task = std::move(task)] {
      {
        std::lock_guard lock(state->mutex);
        if (state->stopping) return;
      }
      task(*state);
      {
        std::lock_guard lock(state->mutex);
        *done = true;
      }
      state->changed.notify_all();
    });
    std::unique_lock lock(m_state->mutex);
    m_state->changed.wait(lock, [&] { return *done || m_state->stopping; });
    return *done;
  }

  FileDescriptor m_lock;  // held, and with it the flock, until the host is destroyed
  std::filesystem::path m_socket_path;
  std::function<void(std::function<void()>)> m_post_to_main;
  std::shared_ptr<ReceiverState> m_state;
  FileDescriptor m_listener;
  FileDescriptor m_wake;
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

enum class SendOutcome { Answered, NotListening, NoAnswer, Refused };

// One attempt to hand one message to the instance listening at `address`.
SendOutcome send_message(const sockaddr_un& address, std::uint32_t kind, const std::string& text) {
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return SendOutcome::NotListening;
  int result;
  do {
    result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    return errno == ENOENT || errno == ECONNREFUSED ? SendOutcome::NotListening
                                                    : SendOutcome::Refused;
  }
  // Our arguments go only to a process of our own user.
  uid_t uid = 0;
  if (!peer_uid(fd.get(), uid) || uid != ::geteuid()) return SendOutcome::Refused;
  const LaunchFrameHeader header{kind, static_cast<std::uint32_t>(text.size())};
  if (!write_all(fd.get(), &header, sizeof(header)) ||
      !write_all(fd.get(), text.data(), text.size())) {
    return SendOutcome::NoAnswer;
  }
  // No time limit: the running instance answers once its main thread has handled the message.
  std::uint32_t answer = 0;
  if (!read_all(fd.get(), &answer, sizeof(answer))) return SendOutcome::NoAnswer;
  return answer == kLaunchAnswer ? SendOutcome::Answered : SendOutcome::NoAnswer;
}

}  // namespace

void set_accepted_peer_uid_for_test(std::optional<unsigned> uid) {
  g_accepted_peer_uid.store(uid ? static_cast<long long>(*uid) : -1);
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

std::unique_ptr<InstanceHost> host_instance(
    HeldInstance held, std::function<void(std::function<void()>)> post_to_main,
    std::function<void(const LaunchMessage&)> on_launch,
    std::function<void(const std::string&)> on_activation_token) {
  return std::make_unique<LinuxInstanceHost>(std::move(held), std::move(post_to_main),
                                             std::move(on_launch), std::move(on_activation_token));
}

Result<InstanceClaim> claim_instance(InstanceRequest request) {
  auto claim = claim_instance_early(request.names, request.launch, request.activation_token);
  if (!claim) return fail(claim.error_text());
  if (claim->role != InstanceRole::First) return InstanceClaim{claim->role, nullptr};
  return InstanceClaim{
      InstanceRole::First,
      host_instance(std::move(claim->held), std::move(request.post_to_main),
                    std::move(request.on_launch), std::move(request.on_activation_token))};
}

}  // namespace palomire
