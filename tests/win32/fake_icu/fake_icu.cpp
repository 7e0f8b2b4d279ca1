// A stand-in for the ICU that Windows ships as icu.dll, for the tests of the URL parser's binding
// to it (there is no ICU for mingw-w64 here, and Wine has no icu.dll): the two UTS #46 functions
// the binding loads, keeping ICU's calling contract (a failed status in is left alone, UIDNAInfo
// must carry its size, a too-small buffer gets U_BUFFER_OVERFLOW_ERROR and the length needed),
// with answers the test scripts per name. Every call is recorded. It is named so that it never
// stands in for a system DLL: the tests hand its full path to the binding.
//
// Built twice: fake_icu.dll, and fake_icu_incomplete.dll without uidna_nameToASCII_UTF8.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

constexpr int kZeroError = 0;
constexpr int kIllegalArgumentError = 1;
constexpr int kBufferOverflowError = 15;
constexpr int kStringNotTerminatedWarning = -124;
constexpr std::uint32_t kErrorDisallowed = 0x80;

struct IdnaInfo {
  std::int16_t size;
  std::int8_t is_transitional_different;
  std::int8_t reserved_b3;
  std::uint32_t errors;
  std::int32_t reserved_i2;
  std::int32_t reserved_i3;
};

struct Answer {
  std::string output;
  std::uint32_t errors = 0;
  int status = kZeroError;
};

int g_instance;  // its address is the UTS #46 instance handed out
int g_open_status = kZeroError;
std::map<std::string, Answer> g_answers;
std::string g_calls;

void record(const std::string& line) { g_calls += line + "\n"; }

}  // namespace

extern "C" {

__declspec(dllexport) void* uidna_openUTS46(std::uint32_t options, int* status) {
  char line[64];
  std::snprintf(line, sizeof line, "open 0x%x", static_cast<unsigned>(options));
  record(line);
  if (*status > kZeroError) return nullptr;
  if (g_open_status != kZeroError) {
    *status = g_open_status;
    return nullptr;
  }
  return &g_instance;
}

#ifndef FAKE_ICU_INCOMPLETE
__declspec(dllexport) std::int32_t
    uidna_nameToASCII_UTF8(const void* idna, const char* name, std::int32_t length, char* dest,
                           std::int32_t capacity, IdnaInfo* info, int* status) {
  const std::string input(name, static_cast<std::size_t>(length < 0 ? 0 : length));
  record("to_ascii " + input + " " + std::to_string(capacity));
  if (*status > kZeroError) return 0;
  if (idna != &g_instance || info == nullptr || info->size < static_cast<int>(sizeof(IdnaInfo)) ||
      length < 0 || capacity < 0 || (dest == nullptr && capacity != 0)) {
    *status = kIllegalArgumentError;
    return 0;
  }
  auto found = g_answers.find(input);
  const Answer answer = found != g_answers.end() ? found->second : Answer{input, kErrorDisallowed};
  if (answer.status > kZeroError) {
    *status = answer.status;
    return 0;
  }
  info->errors = answer.errors;
  const auto size = static_cast<std::int32_t>(answer.output.size());
  if (size > capacity) {
    *status = kBufferOverflowError;
    return size;
  }
  std::memcpy(dest, answer.output.data(), answer.output.size());
  if (size < capacity)
    dest[size] = '\0';
  else
    *status = kStringNotTerminatedWarning;
  return size;
}
#endif

__declspec(dllexport) void uidna_close(void*) { record("close"); }

// The tests' controls.
__declspec(dllexport) void fake_icu_answer(const char* name, const char* output,
                                           std::uint32_t errors, int status) {
  g_answers[name] = Answer{output, errors, status};
}
__declspec(dllexport) void fake_icu_fail_open(int status) { g_open_status = status; }
__declspec(dllexport) const char* fake_icu_calls() { return g_calls.c_str(); }
__declspec(dllexport) void fake_icu_forget_calls() { g_calls.clear(); }

}  // extern "C"
