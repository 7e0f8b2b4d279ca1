// Starts the whole program on the headless back-end, as `run` does, in a private set of XDG
// folders, and gives the test the App to act as the page and the user.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "../support/files.hpp"
#include "app/client_window.hpp"
#include "app/run.hpp"
#include "shell/headless/headless_testing.hpp"

namespace palomire::testing {

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                            "XDG_RUNTIME_DIR"}) {
      auto dir = m_home / var;
      std::filesystem::create_directories(dir);
      std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
      setenv(var, dir.c_str(), 1);
    }
  }
  void TearDown() override { m_app.reset(); }

  // Starts the program; fails the test when start-up fails.
  HeadlessApp& start(std::vector<std::string> args = {"palomire"}) {
    auto app = start_program(std::move(args));
    EXPECT_TRUE(app.has_value()) << (app ? "" : app.error_text());
    if (!app) std::abort();
    m_app = std::move(*app);
    headless().pump();  // work that start-up posted (the first window's badge) is done
    return headless();
  }
  HeadlessApp& headless() { return static_cast<HeadlessApp&>(*m_app); }
  HeadlessWindow& first_window() {
    return *headless().headless_window(m_app->windows().at(0)->label());
  }
  std::string origin() const { return client_base_url(); }

  TempFolder m_temp;  // outlives the program
  const std::filesystem::path m_home = m_temp.path();
  std::unique_ptr<App> m_app;
};

}  // namespace palomire::testing
