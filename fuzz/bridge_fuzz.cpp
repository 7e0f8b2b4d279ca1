// libFuzzer target for the bridge's reader of page messages, on the headless back-end with the
// real bridge. Every "KEY" in the input becomes the invoke key, so that requests get past the key
// check. The bridge reads the page script's request shape by a shorter path and hands everything
// else to the whole reading; for every text both must give the outcome of the JSON reader's own
// view of the request (the last of repeated members counts), and the bridge must answer it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/access_table.hpp"
#include "config/config.hpp"
#include "shell/bridge.hpp"
#include "shell/headless/headless_testing.hpp"

namespace palomire {
namespace {

constexpr const char* kOrigin = "https://web.example";

class EchoService final : public Service {
 public:
  std::string_view name() const override { return "probe"; }
  CommandTable commands() override {
    return {
        {"echo", {[](Invocation& inv) { inv.responder.resolve(inv.args); }, RunsOn::MainThread}}};
  }
};

HeadlessApp& app() {
  static HeadlessApp* instance = [] {
    auto config = std::make_shared<AppConfig>();
    config->product_name = "Palomire";
    config->client_base_url = *Url::parse(std::string(kOrigin) + "/palomire/web/");
    auto table = std::make_shared<AccessTable>();
    table->allowed.push_back(GrantEntry{"plugin:probe|echo", {"main"}});
    config->access_table = table;
    AppSpec spec;
    spec.services.push_back(std::make_unique<EchoService>());
    spec.invoke_handler = [](Invocation&) { return false; };
    auto* made = new HeadlessApp();
    WindowOptions options;
    options.label = "main";
    if (!made->build(config, std::move(spec)) || !made->create_window(options)) std::abort();
    return made;
  }();
  return *instance;
}

std::string with_key(std::string_view input) {
  std::string out;
  const std::string& key = app().invoke_key();
  for (std::size_t pos = 0; pos < input.size();) {
    if (input.substr(pos, 3) == "KEY") {
      out += key;
      pos += 3;
    } else {
      out += input[pos++];
    }
  }
  return out;
}

// The request as the JSON reader sees the whole text.
PageRequest as_json_reads_it(const std::string& message, std::string_view key) {
  PageRequest request;
  const auto whole = parse_json(message);
  const auto member = [&](const char* name) -> const Json* {
    auto it = whole->find(name);
    return it == whole->end() ? nullptr : &*it;
  };
  if (!whole || !whole->is_object() || !member("cmd") || !member("cmd")->is_string()) {
    request.status = PageRequest::Status::Invalid;
    return request;
  }
  request.command = member("cmd")->get<std::string>();
  // The request's number: a non-negative integer below 10^15.
  if (const Json* id = member("id");
      id && id->is_number_unsigned() && id->get<std::uint64_t>() < 1'000'000'000'000'000u)
    request.id = id->get<std::uint64_t>();
  if (!member("key") || !member("key")->is_string()) {
    request.status = PageRequest::Status::NoKey;
    return request;
  }
  if (member("key")->get<std::string>() != key) {
    request.status = PageRequest::Status::WrongKey;
    request.key = member("key")->get<std::string>();
    return request;
  }
  request.bytes_payload = member("bytes") != nullptr;
  if (!request.bytes_payload && member("args")) request.args = *member("args");
  return request;
}

bool same(const PageRequest& a, const PageRequest& b) {
  if (a.status != b.status) return false;
  if (a.status == PageRequest::Status::Invalid) return true;
  return a.command == b.command && a.key == b.key && a.id == b.id &&
         a.bytes_payload == b.bytes_payload && a.args == b.args;
}

const char* status_name(PageRequest::Status status) {
  switch (status) {
    case PageRequest::Status::Admitted:
      return "admitted";
    case PageRequest::Status::Invalid:
      return "invalid";
    case PageRequest::Status::NoKey:
      return "no key";
    case PageRequest::Status::WrongKey:
      return "wrong key";
  }
  return "?";
}

}  // namespace
}  // namespace palomire

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace palomire;
  const std::string message = with_key({reinterpret_cast<const char*>(data), size});
  const std::string& key = app().invoke_key();
  const PageRequest expected = as_json_reads_it(message, key);
  const PageRequest shorter = read_page_request(message, key);
  const PageRequest whole = read_any_page_request(message, key);
  if (!same(shorter, expected) || !same(whole, expected)) {
    std::fprintf(stderr, "the readers disagree on %s:\n  JSON: %s, shorter path: %s, whole: %s\n",
                 message.c_str(), status_name(expected.status), status_name(shorter.status),
                 status_name(whole.status));
    std::abort();
  }
  // The bridge answers every text but one with a wrong key.
  const auto answer = *app().page_send("main", kOrigin, message);
  if (answer.has_value() == (expected.status == PageRequest::Status::WrongKey)) {
    std::fprintf(stderr, "the bridge %s %s\n", answer ? "answered" : "did not answer",
                 message.c_str());
    std::abort();
  }
  return 0;
}
