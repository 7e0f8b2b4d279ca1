// The per-OS part of the single-instance service: the instance lock and the instance window
// (a hidden message window on Windows, a Unix stream socket on Linux), the sending of a launch
// message by a second launch and its receipt by the running instance. One implementation file per
// OS (single_instance_linux.cpp, single_instance_win32.cpp); the service above is shared.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "services/single_instance/launch_message.hpp"

namespace palomire {

// The named objects of a running instance, all derived from the application identifier. Both
// instances are the same program, so these names are a contract between its versions.
struct InstanceNames {
  std::string identifier;
  std::string lock;          // identifier + "-sim": the named mutex / the locked file
  std::string window_class;  // identifier + "-sic": class of the hidden window (Windows)
  std::string window;        // identifier + "-siw": title of the hidden window / the socket
};
inline InstanceNames instance_names(std::string_view identifier) {
  const std::string id(identifier);
  return {id, id + "-sim", id + "-sic", id + "-siw"};
}

// How long a second launch waits for the running instance to answer its launch message. The
// instance answers once its main thread has handled the launch; one whose main thread hangs longer
// than this is not going to bring a window forward, and the launch ends with the text below.
inline constexpr std::chrono::seconds kAnswerDeadline{30};
inline std::string no_answer_text(std::chrono::seconds waited) {
  return "The running instance did not answer within " + std::to_string(waited.count()) +
         " seconds";
}

enum class InstanceRole {
  First,        // holds the lock and (when it could be created) receives launch messages
  Forwarded,    // handed its launch to the running instance, which answered: end now, status 0
  Independent,  // another process holds the lock but nothing answers: run on, alone
};

// Keeps the names of a first instance and receives launch messages until it is destroyed.
class InstanceHost {
 public:
  virtual ~InstanceHost() = default;
  // Main thread: stops receiving and removes the receiving end, so that a later launch does not
  // wait for an instance that is going away. The lock stays held until the host is destroyed.
  virtual void stop() = 0;
};

struct InstanceRequest {
  InstanceNames names;
  // What this process forwards when another instance runs: the token first, when there is one.
  LaunchMessage launch;
  std::string activation_token;
  // Runs a task on the main thread, inside the event loop, without waiting for it.
  std::function<void(std::function<void()>)> post_to_main;
  // Main thread: one received launch message. The sender is answered when it returns.
  std::function<void(const LaunchMessage&)> on_launch;
  // Main thread: the activation token a later launch sent ahead of its launch message. Without it,
  // token messages are answered and ignored like any other kind.
  std::function<void(const std::string&)> on_activation_token;
};

struct InstanceClaim {
  InstanceRole role = InstanceRole::Independent;
  std::unique_ptr<InstanceHost> host;  // First only
};

// Main thread, at start-up. Takes the lock and starts receiving, or forwards `launch` to the
// running instance and waits for its answer. Fails only when this launch cannot be forwarded at
// all (its message exceeds kMaxLaunchMessageBytes).
Result<InstanceClaim> claim_instance(InstanceRequest request);

// How the single-instance service claims the instance when it starts: claim_instance, or the
// decision a front end took before start-up (the Linux `palomire`, single_instance_linux.hpp),
// which start-up hands to the service.
using ClaimInstanceStep = std::function<Result<InstanceClaim>(InstanceRequest)>;

// The current directory as UTF-8 text; empty when it cannot be read or is not valid Unicode.
std::string current_directory_text();

}  // namespace palomire
