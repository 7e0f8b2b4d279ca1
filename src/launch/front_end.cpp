// The front end: questions answered on the command line, then the single-instance decision.
#include "launch/front_end.hpp"

#include <clocale>
#include <cstdio>
#include <string_view>

#include "base/translation.hpp"
#include "config/build_settings.hpp"
#include "config/product.hpp"

namespace palomire {
namespace {

constexpr const char* kHelp = translatable(
    "Usage: palomire [LINK]\n"
    "Hosts the Duderaze web client in a desktop window.\n"
    "\n"
    "  LINK       a palomire: link; it is handed to the web client (through the running\n"
    "             instance when one runs, which is brought forward)\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n");

}  // namespace

std::optional<int> run_front_end(int argc, char** argv, EarlyClaim& claim) {
  // Only as the one argument: with others beside it, the command line is a launch like any other
  // and goes to the running instance.
  if (argc == 2) {
    const std::string_view option = argv[1];
    if (option == "--version") {
      // The updater reads this answer of a freshly installed version.
      std::printf("%s\n", version_answer(build_settings().version).c_str());
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (option == "--help") {
      // In the user's language: the locale is read here, before anything else needs it.
      std::setlocale(LC_ALL, "");
      start_translations();
      std::fputs(translated(kHelp), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
  }
  const LaunchMessage launch{current_directory_text(), std::vector<std::string>(argv, argv + argc)};
  auto decided = claim_instance_early(instance_names(kIdentifier), launch,
                                      activation_token_from_environment());
  if (!decided) {
    std::fprintf(stderr, "palomire: %s\n", decided.error_text().c_str());
    return 1;
  }
  // Handed over and answered: nothing of this process may outlive that (no window, no tray icon,
  // no log file).
  if (decided->role == InstanceRole::Forwarded) return 0;
  claim = std::move(*decided);
  return std::nullopt;
}

}  // namespace palomire
