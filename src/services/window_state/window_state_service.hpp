// The window-state service: restores a window's size, position and display state from the last
// run, follows it while the program runs, and saves the states when the program exits.
//
// Client windows get fresh random labels every run, so a state stored under a label could never
// be applied again. The main window (the first window that becomes ready, unless named
// beforehand) is therefore stored under the fixed key "main"; other windows are followed during
// the run but not written out. Entries read from the file are written back unchanged.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/atomic_file.hpp"
#include "base/guarded.hpp"
#include "services/window_state/window_state.hpp"
#include "shell/shell.hpp"

namespace palomire {

inline constexpr std::string_view kMainWindowStateKey = "main";
inline constexpr std::string_view kWindowStateLogTarget = "palomire::window_state";

struct WindowStateOptions {
  // Folder of the state file; by default the roaming folder of the configured identifier.
  std::optional<std::filesystem::path> folder;
  AtomicWriteFault write_fault;  // tests only
};

class WindowStateService final : public Service {
 public:
  explicit WindowStateService(WindowStateOptions options = {});

  std::string_view name() const override { return "window-state"; }
  // Loads the file; a missing or unreadable file gives an empty map (an unreadable one with one
  // warning). Never fails.
  Result<void> start(App& app) override;
  void window_ready(App& app, Window& window) override;
  void window_event(App& app, Window& window, const WindowEvent& event) override;
  // Refreshes the states of the windows still open and writes the file; failures are dropped.
  void exit(App& app) override;

  // Names the main window; takes effect only before that window becomes ready. Without it the
  // first window that becomes ready is the main window.
  void set_main_window_label(std::string label);

  // The state the service keeps for a followed window, or nullopt.
  std::optional<WindowState> state_of(const std::string& label);
  // The states that the next save writes.
  std::optional<WindowStateMap> saved_states();
  // Empty when the folder could not be resolved (then nothing is read or written).
  const std::filesystem::path& file_path() const { return m_file_path; }

 private:
  struct Store {
    WindowStateMap saved;                         // file entries and the main window's
    std::map<std::string, WindowState> run_only;  // other windows, by label
    std::optional<std::string> main_label;
    std::set<std::string> followed;   // labels of windows being followed
    std::set<std::string> restoring;  // labels whose restore is in progress
  };

  // Runs fn(WindowState&) on the entry of a followed window, under the lock.
  template <typename Fn>
  void update(const std::string& label, Fn&& fn);
  static WindowState* entry_of(Store& store, const std::string& label);
  bool is_followed(const std::string& label, bool* restoring = nullptr);
  Result<void> restore(App& app, Window& window, const WindowState& state);
  void refresh(Window& window);

  WindowStateOptions m_options;
  std::filesystem::path m_file_path;
  Guarded<Store> m_store;
};

}  // namespace palomire
