// The update service: argument decoding, the resource table and the channel around the check,
// download and install steps.
#include "services/updater/updater_service.hpp"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>

#include "base/log.hpp"
#include "config/config.hpp"
#include "services/updater/check.hpp"
#include "services/updater/download.hpp"
#include "services/updater/package_install.hpp"
#include "shell/bridge.hpp"
#include "shell/command_args.hpp"

namespace palomire {

using updater::kLogTarget;

namespace {

// A verified package, as the page holds it by resource id.
struct DownloadedPackage {
  std::vector<std::uint8_t> bytes;
};

// Kept beside each id in State::resources, because the shared table hands out untyped pointers and
// the cast in find relies on this kind.
enum class ResourceKind { UpdateRecord, Package };

// UINT32_MAX is given as the bound to match the 32-bit ids that the resource table hands out.
Result<std::uint32_t> rid_arg(const Invocation& inv, std::string_view key) {
  auto rid = CommandArgs(inv).id(key, UINT32_MAX);
  if (!rid) return std::unexpected(rid.error());
  return static_cast<std::uint32_t>(*rid);
}

}  // namespace

struct UpdaterService::State {
  UpdaterServiceOptions options;
  updater::UpdaterSettings settings;
  std::atomic<bool> ending{false};
  std::mutex mutex;
  std::condition_variable transfers_ended;
  std::size_t open_transfers = 0;
  // What this service put in the shared resource table, so that an id of another kind (or of
  // another service) is never read as one of ours.
  std::map<std::uint32_t, std::pair<ResourceKind, const void*>> resources;
  // An install that started its installer gets no answer; its responder waits here for the end.
  std::vector<Responder> installing;
  // The new version, waiting for this process to end.
  std::unique_ptr<updater::PendingStart> successor;

  // Registers the resource with the app, then records its kind and address under the id that came
  // back. The address is read first, since the move empties the pointer.
  std::uint32_t add(App& app, std::shared_ptr<void> resource, ResourceKind kind) {
    const void* raw = resource.get();
    const std::uint32_t rid = app.add_resource(std::move(resource));
    std::lock_guard lock(mutex);
    resources[rid] = {kind, raw};
    return rid;
  }

  // Gives the resource only if this service recorded the id with the wanted kind and the shared
  // table still holds the same object there; otherwise null. For example, a package's id passed as
  // "rid" is recorded as Package, not UpdateRecord, and so finds nothing.
  template <typename T>
  std::shared_ptr<T> find(App& app, std::uint32_t rid, ResourceKind kind) {
    std::shared_ptr<void> any = app.resource<void>(rid);
    if (!any) return nullptr;
    std::lock_guard lock(mutex);
    auto it = resources.find(rid);
    // The address check catches an id that now stands for another object than the one recorded,
    // which the kind alone would not show.
    if (it == resources.end() || it->second.first != kind || it->second.second != any.get())
      return nullptr;
    // The cast from void is unchecked: callers must pass the kind that belongs to T.
    return std::static_pointer_cast<T>(any);
  }

  Result<std::shared_ptr<updater::UpdateRecord>> update_record(App& app, const Invocation& inv,
                                                               std::string_view key) {
    auto rid = rid_arg(inv, key);
    if (!rid) return std::unexpected(rid.error());
    auto record = find<updater::UpdateRecord>(app, *rid, ResourceKind::UpdateRecord);
    if (!record) return fail(fmt::format("the resource id {} names no update", *rid));
    return record;
  }

  // Starts the download of the call's update record; `done` gets the verified bytes, on a worker
  // of the pool (verification takes a while for a large package).
  void download(App& app, Invocation& inv,
                std::function<void(Result<std::vector<std::uint8_t>>)> done) {
    if (auto object = CommandArgs(inv).object(); !object)
      return done(std::unexpected(object.error()));
    auto record = update_record(app, inv, "rid");
    if (!record) return done(std::unexpected(record.error()));
    auto channel = channel_arg(inv, "onEvent");
    if (!channel) return done(std::unexpected(channel.error()));
    auto request = updater::read_download_request(inv.args, inv.command);
    if (!request) return done(std::unexpected(request.error()));
    auto sink = [events = *channel](const Json& event) mutable {
      if (auto sent = events.send(event); !sent)
        log_debug(kLogTarget, "download event not delivered: {}", sent.error_text());
    };
    begin_transfer();
    updater::start_update_download(
        settings, **record, *request, std::move(sink),
        [this, app_ptr = &app, record = *record,
         done = std::move(done)](Result<updater::ReceivedPackage> received) mutable {
          if (!received) {
            done(std::unexpected(received.error()));
            return end_transfer();
          }
          app_ptr->spawn([this, record, done = std::move(done),
                          package = std::make_shared<updater::ReceivedPackage>(
                              std::move(*received))]() mutable {
            done(updater::verify_download(settings, *record, std::move(*package)));
          });
          end_transfer();
        });
  }

  // Transfers under way (their completions included), so that the service's end can wait for
  // them: a completion must not run after the program it answers has gone.
  void begin_transfer() {
    std::lock_guard lock(mutex);
    ++open_transfers;
  }
  void end_transfer() {
    {
      std::lock_guard lock(mutex);
      --open_transfers;
    }
    transfers_ended.notify_all();
  }
  void wait_for_transfers() {
    std::unique_lock lock(mutex);
    // `ending` stops each transfer within a fraction of a second; the bound is only a backstop.
    transfers_ended.wait_for(lock, std::chrono::seconds(10), [&] { return open_transfers == 0; });
  }

  // Writes and starts the installer; on success the program ends and the call gets no answer.
  Result<void> install(App& app, const Invocation& inv, const updater::UpdateRecord& record,
                       std::span<const std::uint8_t> bytes) {
    updater::InstallInputs inputs;
    inputs.version = record.version;
    inputs.relaunch = record.relaunch;
    // An absent or null argument keeps the record's own relaunch value; a boolean replaces it for
    // this call, and any other type is an error before anything is installed.
    if (auto it = inv.args.find("restartAfterInstall"); it != inv.args.end() && !it->is_null()) {
      if (!it->is_boolean())
        return fail(CommandArgs(inv).invalid("restartAfterInstall", "expected a boolean"));
      inputs.relaunch = it->get<bool>();
    }
    const auto& arguments = app.arguments();
    // Skips the first entry, by convention the program's own name: three entries give two
    // arguments, while one or none leaves the list empty.
    if (arguments.size() > 1)
      inputs.program_arguments.assign(arguments.begin() + 1, arguments.end());
    if (const char* root = std::getenv("SYSTEMROOT")) inputs.system_root = root;

    // The bytes themselves choose the path, not the OS: the two Linux formats go to
    // install_linux_package, everything else to the Windows installer.
    const auto format = updater::detect_package_format(bytes);
    if (format == updater::PackageFormat::DebianPackage ||
        format == updater::PackageFormat::ZstdTar) {
      auto started = updater::install_linux_package(bytes, linux_inputs(inputs));
      if (!started) return std::unexpected(started.error());
      std::lock_guard lock(mutex);
      // Moved into State so that the pending start outlives this task; as a local it would be
      // destroyed on return.
      successor = std::move(*started);
      installing.push_back(inv.responder);
    } else {
      if (auto r = start_windows_installer(inv, bytes, inputs); !r) return r;
    }
    // Reached only when one of the branches succeeded; a failure has returned by now, and the
    // program keeps running.
    app.exit(0);
    return ok();
  }

  // Joins the common install inputs with the updater settings and facts read from the running
  // process.
  updater::LinuxInstallInputs linux_inputs(const updater::InstallInputs& inputs) const {
    updater::LinuxInstallInputs out;
    out.bundle_type = settings.bundle_type;
    out.version = inputs.version;
    out.relaunch = inputs.relaunch;
    out.program_arguments = inputs.program_arguments;
    std::error_code ec;
    // This link names the running executable. If it cannot be read, the path stays empty and
    // nothing is thrown.
    out.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (const char* home = std::getenv("HOME")) out.home = home;
    if (const char* path = std::getenv("PATH")) out.path_variable = path;
    out.limits.max_total_bytes = settings.max_download_bytes;
    return out;
  }

  Result<void> start_windows_installer(const Invocation& inv, std::span<const std::uint8_t> bytes,
                                       const updater::InstallInputs& inputs) {
    auto prepared = updater::prepare_install(settings, bytes, inputs);
    if (!prepared) return updater::install_failed(inputs.version, prepared.error());
    if (auto started = updater::start_installer(*prepared, *options.launcher); !started)
      return updater::install_failed(inputs.version, started.error());
    std::lock_guard lock(mutex);
    installing.push_back(inv.responder);
    return ok();
  }
};

UpdaterService::UpdaterService(UpdaterServiceOptions options) : m_state(std::make_shared<State>()) {
  m_state->options = std::move(options);
  // Filled in here so that start_windows_installer can dereference the launcher without a null
  // check.
  if (!m_state->options.launcher)
    m_state->options.launcher = updater::make_platform_installer_launcher();
}

UpdaterService::~UpdaterService() {
  m_state->ending = true;
  m_state->wait_for_transfers();
}

// Has to finish before a check or download runs, since those tasks read the settings without a
// lock. On failure the old settings stay as they were.
Result<void> UpdaterService::start(App& app) {
  const AppConfig& config = app.config();
  auto settings =
      updater::make_updater_settings(config.updater, config.version, config.test_ca_path);
  if (!settings)
    return fail(fmt::format("failed to set up the updater: {}", settings.error_text()));
  settings->max_download_bytes = m_state->options.max_download_bytes;
  settings->limits = m_state->options.transfer_limits;
  // Points into State, which running tasks keep alive even if the service object goes first.
  settings->ending = &m_state->ending;
  m_state->settings = std::move(*settings);
  return ok();
}

void UpdaterService::exit(App&) {
  // Running transfers stop within a fraction of a second; their completions answer the page (or
  // hand on to the pool) before the program goes.
  m_state->ending = true;
  m_state->wait_for_transfers();
}

CommandTable UpdaterService::commands() {
  std::shared_ptr<State> state = m_state;
  CommandTable table;
  if (!state->options.self_update) {
    for (const char* name : {"check", "download", "install", "download_and_install"}) {
      table[name] = {[](Invocation& inv) {
                       inv.responder.reject(std::string(updater::kUpdatesByPackageManager));
                     },
                     RunsOn::MainThread};
    }
    return table;
  }

  auto check = [state](Invocation& inv) {
    auto request = updater::read_check_request(inv.args);
    if (inv.responder.rejects_error(request)) return;
    state->begin_transfer();
    updater::start_update_check(
        state->settings, std::move(*request),
        [state, inv](Result<std::optional<updater::UpdateRecord>> result) mutable {
          if (!result) {
            inv.responder.reject(result.error_text());
          } else if (!*result) {
            inv.responder.resolve(nullptr);
          } else {
            auto record = std::make_shared<updater::UpdateRecord>(std::move(**result));
            const std::uint32_t rid = state->add(*inv.app, record, ResourceKind::UpdateRecord);
            inv.responder.resolve(updater::check_result_json(*record, rid));
          }
          state->end_transfer();
        });
  };

  auto download = [state](Invocation& inv) {
    state->download(*inv.app, inv, [state, inv](Result<std::vector<std::uint8_t>> bytes) mutable {
      if (inv.responder.rejects_error(bytes)) return;
      auto package = std::make_shared<DownloadedPackage>(DownloadedPackage{std::move(*bytes)});
      inv.responder.resolve(state->add(*inv.app, package, ResourceKind::Package));
    });
  };

  auto install = [state](Invocation& inv) {
    auto object = CommandArgs(inv).object();
    if (inv.responder.rejects_error(object)) return;
    auto record = state->update_record(*inv.app, inv, "updateRid");
    if (inv.responder.rejects_error(record)) return;
    auto bytes_rid = rid_arg(inv, "bytesRid");
    if (inv.responder.rejects_error(bytes_rid)) return;
    auto package = state->find<DownloadedPackage>(*inv.app, *bytes_rid, ResourceKind::Package);
    if (!package)
      return inv.responder.reject(
          fmt::format("the resource id {} names no downloaded update", *bytes_rid));
    if (auto r = state->install(*inv.app, inv, **record, package->bytes); !r)
      inv.responder.reject(r.error_text());
  };

  auto download_and_install = [state](Invocation& inv) {
    state->download(*inv.app, inv, [state, inv](Result<std::vector<std::uint8_t>> bytes) mutable {
      if (inv.responder.rejects_error(bytes)) return;
      auto record = state->update_record(*inv.app, inv, "rid");
      if (inv.responder.rejects_error(record)) return;
      if (auto r = state->install(*inv.app, inv, **record, *bytes); !r)
        inv.responder.reject(r.error_text());
    });
  };

  // Every step runs on the worker pool, its argument decoding included: installing writes the
  // package out and starts the installer, which the main thread must not wait for.
  table["check"] = {check, RunsOn::WorkerPool};
  table["download"] = {download, RunsOn::WorkerPool};
  table["install"] = {install, RunsOn::WorkerPool};
  table["download_and_install"] = {download_and_install, RunsOn::WorkerPool};
  return table;
}

}  // namespace palomire
