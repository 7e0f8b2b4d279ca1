// Runs web-platform-tests URL data files through the URL parser and prints every failing case and
// a last line "N passed, N failed". Understands the parsing form (urltestdata.json), the host form
// (toascii.json: `input`, `output`) and the percent-encoding form (percent-encoding.json).
//
//   palomire_url_conformance FILE.json      run one file
//   palomire_url_conformance --wpt NAME     run NAME from $PALOMIRE_WPT_URL_DIR, or from the
//                                           folder configured at build time; exit 77 (skipped)
//                                           when the file is not there
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/url.hpp"

namespace {

using palomire::Json;
using palomire::Url;

// Kept apart from the other exit codes: 0 when no case failed, 1 for a failed case or an unusable
// file, 2 for a wrong command line.
constexpr int kSkipped = 77;

// One tally lives for one run_file call. A case that is run adds one to passed or failed however
// many problems it has; strings in the data are comments and are not counted at all.
struct Tally {
  int passed = 0;
  int failed = 0;
  int skipped = 0;
};

// Control characters and non-ASCII stay readable in the log.
std::string quoted(const std::string& text) {
  return Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
}

// A null or absent base is left out, so a line without "base" means the input was parsed on its
// own.
std::string describe(const Json& test) {
  std::string text = "input " + quoted(test.value("input", ""));
  if (test.contains("base") && test["base"].is_string()) {
    text += " base " + quoted(test["base"].get<std::string>());
  }
  return text;
}

// Called exactly once per case that is run, after all its checks, so that the problems of one case
// stand together under a single FAIL line.
void report(Tally& tally, const Json& test, const std::vector<std::string>& problems) {
  if (problems.empty()) {
    ++tally.passed;
    return;
  }
  ++tally.failed;
  std::printf("FAIL %s\n", describe(test).c_str());
  for (const auto& problem : problems) std::printf("     %s\n", problem.c_str());
}

void expect_field(std::vector<std::string>& problems, const Json& test, const char* key,
                  const std::string& actual) {
  // An absent key is no problem: the data need not give every getter, and what it does not give is
  // not checked.
  if (!test.contains(key)) return;
  const auto expected = test[key].get<std::string>();
  if (expected != actual) {
    problems.push_back(std::string(key) + ": expected " + quoted(expected) + ", got " +
                       quoted(actual));
  }
}

// A base that does not parse makes the whole case a failure, and the base's own error is returned.
// A failure case can therefore be met by its base alone, without the input being parsed.
palomire::Result<Url> parse_with_base(const std::string& input, const Json& base) {
  if (!base.is_string()) return Url::parse(input);
  auto parsed_base = Url::parse(base.get<std::string>());
  if (!parsed_base) return parsed_base;
  return Url::parse(input, &*parsed_base);
}

// The parsing form: the URL constructor's getters, or a failure.
void run_parsing_case(Tally& tally, const Json& test) {
  std::vector<std::string> problems;
  const auto input = test["input"].get<std::string>();
  // An absent base becomes null here, which parse_with_base treats like a null in the data: the
  // input is parsed without a base.
  const Json base = test.value("base", Json());
  const auto url = parse_with_base(input, base);
  if (test.value("failure", false)) {
    if (url) problems.push_back("expected failure, got " + quoted(url->href()));
    // A failure that holds against non-opaque-path bases holds against an opaque-path one too.
    if (!base.is_string() && test.value("relativeTo", "") == "non-opaque-path-base") {
      // "about:blank" has an opaque path, as no slash follows its scheme. The parse above ran
      // without a base, so this is a second, separate check and can add a second problem.
      const auto opaque_base = Url::parse("about:blank");
      if (Url::parse(input, &*opaque_base)) {
        problems.push_back("expected failure against an opaque-path base");
      }
    }
    report(tally, test, problems);
    return;
  }
  // The getters below dereference the URL, so an unexpected failure has to be reported and left
  // here.
  if (!url) {
    problems.push_back("expected " + quoted(test.value("href", "")) + ", got failure \"" +
                       url.error_text() + "\"");
    report(tally, test, problems);
    return;
  }
  expect_field(problems, test, "href", url->href());
  // scheme() comes without the colon that the data's protocol has: "https" is compared as
  // "https:".
  expect_field(problems, test, "protocol", std::string(url->scheme()) + ":");
  expect_field(problems, test, "username", std::string(url->username()));
  expect_field(problems, test, "password", std::string(url->password()));
  expect_field(problems, test, "host", url->host_with_port());
  expect_field(problems, test, "hostname", url->host());
  // A URL without a port is expected as an empty string, not as a missing key; port 8080 is
  // compared as "8080".
  expect_field(problems, test, "port", url->port() ? std::to_string(*url->port()) : "");
  expect_field(problems, test, "pathname", url->pathname());
  expect_field(problems, test, "search", url->search());
  expect_field(problems, test, "hash", url->hash());
  expect_field(problems, test, "origin", url->origin().serialize());
  // The Standard's idempotence: the serialisation parses to itself.
  const auto again = Url::parse(url->href());
  // Both a failed second parse and a different href count. The check runs even when a field above
  // was wrong, so one case can list both.
  if (!again || again->href() != url->href()) {
    problems.push_back("re-parsing the href gives " +
                       (again ? quoted(again->href()) : "failure \"" + again.error_text() + "\""));
  }
  report(tally, test, problems);
}

// The host form: `output` is the host of "https://{input}/x", or null for a failure.
void run_host_case(Tally& tally, const Json& test) {
  std::vector<std::string> problems;
  const auto input = test["input"].get<std::string>();
  // The input is put in the host's place unescaped, so a delimiter in it can end the host early.
  // The pathname check further down notices that: "a/b" would give the path "/b/x" instead of
  // "/x".
  const auto url = Url::parse("https://" + input + "/x");
  if (test["output"].is_null()) {
    if (url) problems.push_back("expected failure, got " + quoted(url->href()));
  } else if (!url) {
    problems.push_back("expected success, got failure \"" + url.error_text() + "\"");
  } else {
    const auto output = test["output"].get<std::string>();
    if (url->host() != output) {
      problems.push_back("host: expected " + quoted(output) + ", got " + quoted(url->host()));
    }
    if (url->pathname() != "/x") problems.push_back("pathname: got " + quoted(url->pathname()));
  }
  report(tally, test, problems);
}

// The percent-encoding form: with UTF-8 the input is encoded alike in query and fragment.
void run_percent_encoding_case(Tally& tally, const Json& test) {
  // run_file sends a case here after it has seen that `output` is an object, so looking up an
  // encoding by name is valid.
  const Json& output = test["output"];
  if (!output.contains("utf-8")) {
    // A case for other encodings alone says nothing about this parser, so it is counted as skipped
    // and not as passed.
    ++tally.skipped;
    return;
  }
  std::vector<std::string> problems;
  const auto input = test["input"].get<std::string>();
  const auto expected = output["utf-8"].get<std::string>();
  // One parse serves both checks, since the same input stands once in the query and once in the
  // fragment.
  const auto url = Url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
  if (!url) {
    problems.push_back("got failure \"" + url.error_text() + "\"");
  } else {
    // search() includes its "?" and hash() its "#", while the data holds just the encoded text.
    // For "é" the data would have "%C3%A9", compared here as "?%C3%A9".
    if (url->search() != "?" + expected) {
      problems.push_back("search: expected " + quoted("?" + expected) + ", got " +
                         quoted(url->search()));
    }
    if (url->hash() != "#" + expected) {
      problems.push_back("hash: expected " + quoted("#" + expected) + ", got " +
                         quoted(url->hash()));
    }
  }
  report(tally, test, problems);
}

// Returns the program's exit code. Skipped cases do not make it non-zero, so a file of nothing but
// setter cases ends with 0.
int run_file(const std::filesystem::path& path) {
  // Binary mode hands the bytes to the JSON parser as they are, without newline translation on
  // Windows.
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::printf("cannot read %s\n", path.string().c_str());
    return 1;
  }
  std::stringstream text;
  text << file.rdbuf();
  const auto data = palomire::parse_json(text.str());
  if (!data) {
    std::printf("%s is not JSON\n", path.string().c_str());
    return 1;
  }
  Tally tally;
  if (data->is_object()) {
    // The setters form: the parser has no setters.
    for (const auto& [key, cases] : data->items()) {
      // Each array under a key counts with its length: arrays of 3 and 4 cases add 7. The
      // "comment" key is passed over because its entries are not cases.
      if (key != "comment" && cases.is_array()) tally.skipped += static_cast<int>(cases.size());
    }
    std::printf("%s: setter cases need URL setters, which the parser does not offer\n",
                path.filename().string().c_str());
  } else if (data->is_array()) {
    for (const auto& test : *data) {
      if (test.is_string()) continue;  // a comment
      if (!test.is_object() || !test.contains("input")) {
        ++tally.skipped;
      } else if (test.contains("output") && test["output"].is_object()) {
        run_percent_encoding_case(tally, test);
      } else if (test.contains("output")) {
        run_host_case(tally, test);
      } else {
        run_parsing_case(tally, test);
      }
    }
  } else {
    std::printf("%s: unknown form\n", path.string().c_str());
    return 1;
  }
  if (tally.skipped != 0) {
    std::printf("%d passed, %d failed, %d skipped\n", tally.passed, tally.failed, tally.skipped);
  } else {
    std::printf("%d passed, %d failed\n", tally.passed, tally.failed);
  }
  return tally.failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--wpt") {
    const char* env = std::getenv("PALOMIRE_WPT_URL_DIR");
    // The environment variable wins over the built-in folder; when set but empty it counts as
    // unset.
    const std::filesystem::path dir = env != nullptr && *env != '\0' ? env : PALOMIRE_WPT_URL_DIR;
    const auto path = dir / argv[2];
    std::error_code error;
    // With the error_code overload a missing or unreadable folder gives false instead of an
    // exception, and so ends as skipped.
    if (!std::filesystem::is_regular_file(path, error)) {
      std::printf(
          "skipped: URL conformance data %s not found; point the CMake cache variable or the "
          "environment variable PALOMIRE_WPT_URL_DIR at the folder with the WPT URL data\n",
          path.string().c_str());
      return kSkipped;
    }
    return run_file(path);
  }
  // For a file named directly, absence is an error (exit code 1) and not a skip.
  if (argc == 2) return run_file(argv[1]);
  std::printf("usage: %s FILE.json | --wpt NAME.json\n", argv[0]);
  return 2;
}
