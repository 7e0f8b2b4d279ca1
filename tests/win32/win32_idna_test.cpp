// The URL parser's IDNA in the Windows build: UTS #46 through the system's icu.dll where it is
// present, IdnToAscii where not. The binding to ICU runs on a stand-in DLL (fake_icu/), since Wine
// has no icu.dll: what it shows is what the binding hands ICU and how it reads ICU's answers; that
// ICU's answers are right is ICU's part.
#include <algorithm>

#include "base/url.hpp"
#include "base/url_idna_win32_testing.hpp"
#include "win32_test_support.hpp"

namespace palomire::win32_testing {
namespace {

using url_internal::testing::use_icu_library;

// UTS #46 keeps the deviation character ß (non-transitional), IDNA2003 maps it to "ss".
constexpr const char* kDeviation = "https://faß.example/";
constexpr const char* kUts46Host = "xn--fa-hia.example";
constexpr const char* kIdna2003Host = "fass.example";

std::string host_of(const char* input) {
  auto url = Url::parse(input);
  return url ? url->host() : "refused";
}

// The stand-in's controls, reached through the module the binding loaded.
struct FakeIcu {
  explicit FakeIcu(const wchar_t* file) : path(bin_dir() / file) {
    module = ::LoadLibraryW(path.wstring().c_str());
    if (module == nullptr) return;
    answer = reinterpret_cast<decltype(answer)>(
        reinterpret_cast<void*>(::GetProcAddress(module, "fake_icu_answer")));
    fail_open = reinterpret_cast<decltype(fail_open)>(
        reinterpret_cast<void*>(::GetProcAddress(module, "fake_icu_fail_open")));
    calls = reinterpret_cast<decltype(calls)>(
        reinterpret_cast<void*>(::GetProcAddress(module, "fake_icu_calls")));
    forget_calls = reinterpret_cast<decltype(forget_calls)>(
        reinterpret_cast<void*>(::GetProcAddress(module, "fake_icu_forget_calls")));
  }
  ~FakeIcu() {
    if (module) ::FreeLibrary(module);
  }
  bool ready() const { return answer && fail_open && calls && forget_calls; }

  fs::path path;
  HMODULE module = nullptr;
  void (*answer)(const char*, const char*, std::uint32_t, int) = nullptr;
  void (*fail_open)(int) = nullptr;
  const char* (*calls)() = nullptr;
  void (*forget_calls)() = nullptr;
};

class Win32Idna : public ::testing::Test {
 protected:
  // Back to the system's library, whatever a test left in place.
  void TearDown() override { use_icu_library(L""); }
};

TEST_F(Win32Idna, TheSystemIcuWherePresentOtherwiseIdnToAscii) {
  HMODULE system_icu = ::LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  const bool present = system_icu != nullptr;
  if (system_icu) ::FreeLibrary(system_icu);
  EXPECT_EQ(use_icu_library(L""), present);
  EXPECT_EQ(host_of(kDeviation), present ? kUts46Host : kIdna2003Host);
}

TEST_F(Win32Idna, OpensUts46WithTheUrlOptionsAndReadsTheAnswers) {
  FakeIcu icu(L"fake_icu.dll");
  ASSERT_TRUE(icu.ready());
  icu.forget_calls();
  ASSERT_TRUE(use_icu_library(icu.path.wstring()));
  // CheckBidi, CheckJoiners, non-transitional both ways; no UseSTD3ASCIIRules.
  EXPECT_EQ(std::string(icu.calls()), "open 0x3c\n");

  const std::string long_label = "xn--" + std::string(300, 'a');
  struct Case {
    const char* host;  // as the parser hands it over: ASCII lower-cased
    std::string answer;
    std::uint32_t errors;
    int status;
    std::string expected;  // "refused": the URL is refused
  };
  const Case cases[] = {
      {"faß.example", kUts46Host, 0, 0, kUts46Host},
      // CheckHyphens and VerifyDnsLength are off: their errors, which ICU always reports, are not.
      {"-ü-.example", "xn---ss-3ya.example", 0x01 | 0x02 | 0x04 | 0x08 | 0x10 | 0x20, 0,
       "xn---ss-3ya.example"},
      {"ü\xd7\x90.example", "xn--tda4c.example", 0x800 /* BIDI */, 0, "refused"},
      {"a\xe2\x80\x8d\xc3\xbc.example", "xn--a-zfa.example", 0x1000 /* CONTEXTJ */, 0, "refused"},
      {"\xe2\x98\x83x.example", "xn--x-h8t.example", 0x80 /* DISALLOWED */, 0, "refused"},
      {"\xc3\xbcy.example", "", 0, 1 /* U_ILLEGAL_ARGUMENT_ERROR */, "refused"},
      // Longer than the first buffer: ICU asks for more, the binding calls again.
      {"l\xc3\xa4nger.example", long_label, 0, 0, long_label},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    icu.answer(c.host, c.answer.c_str(), c.errors, c.status);
    icu.forget_calls();
    EXPECT_EQ(host_of(("https://" + std::string(c.host) + "/").c_str()), c.expected);
    const std::string calls = icu.calls();
    // Each call carries the host as it is, nothing else of the URL.
    const std::string prefix = "to_ascii " + std::string(c.host) + " ";
    EXPECT_TRUE(calls.starts_with(prefix)) << calls;
    const bool retried = c.answer.size() > std::string_view(c.host).size() * 2 + 64;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), retried ? 2 : 1) << calls;
    if (retried) {
      EXPECT_NE(calls.find("\n" + prefix + std::to_string(c.answer.size()) + "\n"),
                std::string::npos)
          << calls;
    }
  }
}

TEST_F(Win32Idna, FallsBackToIdnToAsciiWhereIcuIsIncomplete) {
  FakeIcu whole(L"fake_icu.dll");
  ASSERT_TRUE(whole.ready());
  struct Case {
    const char* what;
    const wchar_t* library;
    int open_status;
  };
  for (const Case& c :
       {Case{"missing", L"no-such-icu.dll", 0},
        Case{"without uidna_nameToASCII_UTF8", L"fake_icu_incomplete.dll", 0},
        Case{"uidna_openUTS46 fails", L"fake_icu.dll", 7 /* U_MEMORY_ALLOCATION_ERROR */}}) {
    SCOPED_TRACE(c.what);
    whole.fail_open(c.open_status);
    EXPECT_FALSE(use_icu_library((bin_dir() / c.library).wstring()));
    EXPECT_EQ(host_of(kDeviation), kIdna2003Host);
    whole.fail_open(0);
  }
}

}  // namespace
}  // namespace palomire::win32_testing
