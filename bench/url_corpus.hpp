// The URL benchmarks' corpora: the inputs of the WPT urltestdata.json and a generated corpus of
// 100,000 realistic URLs (web-client paths with queries and fragments, IDN hosts, IPv4 and IPv6
// hosts, relative references, other schemes), read or made once per process.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/url.hpp"

namespace palomire::bench {

// Builds two immutable lists of parser inputs for the benchmarks, one from a JSON test file and
// one from a seeded random generator. Each entry pairs the input text with an optional pointer to
// an already parsed base URL, which is owned by the same corpus. Each accessor fills a
// function-local static on its first call and then returns the same reference, so entries and
// their base pointers stay valid until static destruction.
struct Entry {
  std::string input;
  // Null when the input is to be parsed on its own.
  const Url* base = nullptr;
};

// Copying a corpus would leave the copied entries pointing into the original's bases, so use it by
// reference.
struct Corpus {
  std::vector<Url> bases;  // reserved up front: entries point into it
  std::vector<Entry> entries;
  // Empty on success; when it is set, there are no entries.
  std::string error;
};

inline const Corpus& wpt_corpus() {
  static const Corpus corpus = [] {
    Corpus c;
    const char* env = std::getenv("PALOMIRE_WPT_URL_DIR");
    // A non-empty environment variable overrides the folder fixed at build time.
    const std::filesystem::path dir = env != nullptr && *env != '\0' ? env : PALOMIRE_WPT_URL_DIR;
    std::ifstream file(dir / "urltestdata.json", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    const auto data = parse_json(text.str());
    // A file that can't be opened leaves the text empty, so it ends here too, with the same
    // message as malformed JSON or a top level that isn't an array.
    if (!data || !data->is_array()) {
      c.error = "urltestdata.json not found in " + dir.string();
      return c;
    }
    // Each test adds at most one base, so this capacity suffices; a reallocation would leave the
    // pointers in earlier entries dangling.
    c.bases.reserve(data->size());
    for (const auto& test : *data) {
      if (!test.is_object()) continue;
      Entry entry{test["input"].get<std::string>()};
      if (test["base"].is_string()) {
        auto base = Url::parse(test["base"].get<std::string>());
        // Drops the whole test, since its input can't be resolved without the base.
        if (!base) continue;
        c.bases.push_back(*base);
        entry.base = &c.bases.back();
      }
      c.entries.push_back(std::move(entry));
    }
    return c;
  }();
  return corpus;
}

// A fixed-seed generator, so that every run parses the same 100,000 URLs.
inline const Corpus& generated_corpus() {
  static const Corpus corpus = [] {
    Corpus c;
    c.bases.push_back(*Url::parse("https://client.example/palomire/web/"));
    // All choices draw from this one sequence, so adding, removing or moving a draw changes the
    // URLs that follow.
    std::mt19937_64 rng(20240611);
    auto pick = [&rng](const auto& list) -> const auto& {
      // The distribution includes both ends, hence the minus one; the list must not be empty.
      return list[std::uniform_int_distribution<size_t>(0, std::size(list) - 1)(rng)];
    };
    auto number = [&rng](uint64_t lo, uint64_t hi) {
      return std::to_string(std::uniform_int_distribution<uint64_t>(lo, hi)(rng));
    };
    const char* hosts[] = {"client.example",    "app.client.example",  "cdn.static-assets.example",
                           "media.example.net", "api.example.com",     "www.example.org",
                           "login.example.com", "files.example.co.uk", "WWW.Example.COM"};
    const char* idn_hosts[] = {"bücher.example",    "münchen.example.de", "пример.рф",
                               "例え.テスト",       "faß.example",        "ελληνικά.example",
                               "xn--mnchen-3ya.de", "café.example.fr",    "ドメイン名例.jp"};
    const char* sections[] = {"chat", "channel", "thread", "settings", "files", "search", "team"};
    const char* words[] = {"hello", "report", "Q3 plan", "naïve", "a&b", "50%", "x/y", "déjà vu"};
    const char* keys[] = {"tab", "q", "sort", "page", "ref", "utm_source", "lang"};
    const char* other[] = {"palomire://open?x=1",
                           "data:text/plain,hello%20world",
                           "mailto:someone@example.com",
                           "javascript:void(0)",
                           "file:///home/user/Downloads/report.pdf",
                           "about:blank",
                           "blob:https://client.example/6f1c2a3b-8d4e-4f5a-9b6c-7d8e9f0a1b2c"};
    auto path_and_more = [&] {
      std::string s = "/palomire/web/" + std::string(pick(sections)) + "/" + number(1, 99999999);
      if (rng() % 3 == 0) s += "/" + std::string(pick(sections));
      if (rng() % 2 == 0) {
        // Words go in unescaped, so spaces, a bare percent sign and non-ASCII letters reach the
        // parser raw.
        s += "?" + std::string(pick(keys)) + "=" + pick(words);
        if (rng() % 2 == 0) s += "&" + std::string(pick(keys)) + "=" + number(0, 1000);
      }
      if (rng() % 3 == 0) s += "#msg-" + number(1, 1u << 30);
      return s;
    };
    c.entries.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
      // Bands out of 100: 55 plain hosts, 10 IDN, 8 IPv4, 5 IPv6, 14 relative, 8 other schemes.
      const int kind = static_cast<int>(rng() % 100);
      Entry e;
      if (kind < 55) {
        e.input = "https://" + std::string(pick(hosts)) + path_and_more();
      } else if (kind < 65) {
        e.input = "https://" + std::string(pick(idn_hosts)) + path_and_more();
      } else if (kind < 73) {
        e.input = "http://" + number(1, 223) + "." + number(0, 255) + "." + number(0, 255) + "." +
                  number(1, 254) + (rng() % 2 ? ":" + number(1024, 65535) : "") + path_and_more();
      } else if (kind < 78) {
        // The decimal digits are read as hexadecimal groups; a limit of 9999 keeps each within
        // four digits.
        e.input = "http://[2001:db8:" + number(0, 9999) + "::" + number(1, 9999) + "]:8080" +
                  path_and_more();
      } else if (kind < 92) {
        // Relative references as the web client hands them over.
        const int form = static_cast<int>(rng() % 4);
        e.base = &c.bases.front();
        // Against the base, "chat/12" becomes /palomire/web/chat/12, and "../web/chat?x=3" climbs
        // one folder and returns to /palomire/web/chat?x=3.
        e.input = form == 0   ? std::string(pick(sections)) + "/" + number(1, 99999)
                  : form == 1 ? "?" + std::string(pick(keys)) + "=" + number(0, 99)
                  : form == 2 ? "#/" + std::string(pick(sections)) + "/" + number(1, 99999)
                              : "../web/" + std::string(pick(sections)) + "?x=" + number(0, 9);
      } else {
        e.input = pick(other);
      }
      c.entries.push_back(std::move(e));
    }
    return c;
  }();
  return corpus;
}

}  // namespace palomire::bench
